// The winmm capture's policy without a device: each (state, event) and what follows, the clock's
// part, the stall watch and the owner's patience with its worker. The wave calls that carry it
// out are tested under Wine (tests/wine/recorder_wine_test.cpp).
#include "platform/recorder/winmm_capture_policy.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

namespace dd::winmm {

const char* nameOf(CaptureState state) {
    constexpr const char* names[] = {"Idle",    "Opening",  "Resuming", "Retrying",
                                     "Waiting", "Rejoined", "Running",  "Doubting",
                                     "Standby", "Lost",     "Paused",   "Ended"};
    return names[static_cast<int>(state)];
}
const char* nameOf(CaptureEvent event) {
    constexpr const char* names[] = {
        "Open",       "Pause",         "Resume",        "Stop",          "Close",    "Opened",
        "OpenFailed", "BufferBack",    "BufferRefused", "Silent",        "RetryDue", "Doubt",
        "StandInDue", "StandInOpened", "StandInFailed", "StandInProved", "OldGone",  "OldAnswered"};
    return names[static_cast<int>(event)];
}
const char* nameOf(CaptureAction action) {
    constexpr const char* names[] = {"None",        "OpenDevice", "RetryDevice",  "Release",
                                     "Drop",        "LetGo",      "LetGoQuietly", "TellLost",
                                     "RetryLater",  "TellBack",   "TryStandIn",   "StandInLater",
                                     "DropStandIn", "CheckOld",   "TakeStandIn"};
    return names[static_cast<int>(action)];
}
void PrintTo(CaptureState state, std::ostream* out) {
    *out << nameOf(state);
}
void PrintTo(CaptureEvent event, std::ostream* out) {
    *out << nameOf(event);
}
void PrintTo(CaptureAction action, std::ostream* out) {
    *out << nameOf(action);
}
void PrintTo(const CaptureStep& step, std::ostream* out) {
    *out << "{" << nameOf(step.next) << ", " << nameOf(step.action) << "}";
}

namespace {

using S = CaptureState;
using E = CaptureEvent;
using A = CaptureAction;

constexpr std::array kStates = {S::Idle,    S::Opening,  S::Resuming, S::Retrying,
                                S::Waiting, S::Rejoined, S::Running,  S::Doubting,
                                S::Standby, S::Lost,     S::Paused,   S::Ended};
constexpr std::array kEvents = {
    E::Open,          E::Pause,      E::Resume,     E::Stop,          E::Close,
    E::Opened,        E::OpenFailed, E::BufferBack, E::BufferRefused, E::Silent,
    E::RetryDue,      E::Doubt,      E::StandInDue, E::StandInOpened, E::StandInFailed,
    E::StandInProved, E::OldGone,    E::OldAnswered};

struct Row {
    S state;
    E event;
    S next;
    A action;
};

// The owner's pause, continue, stop and close in every state a command can find the worker in
// (the opening states last only inside one step of the worker's, so no command meets them).
const Row kCommands[] = {
    // Before the first open (the start failed or did not answer; the owner then closes).
    {S::Idle, E::Pause, S::Paused, A::None},
    {S::Idle, E::Resume, S::Idle, A::None},
    {S::Idle, E::Stop, S::Ended, A::None},
    {S::Idle, E::Close, S::Ended, A::None},
    // Open and not yet delivering, open again after a loss, open and delivering: a pause and a
    // stop let the audio on its way arrive and release the device; a close drops it.
    {S::Waiting, E::Pause, S::Paused, A::Release},
    {S::Waiting, E::Resume, S::Waiting, A::None},
    {S::Waiting, E::Stop, S::Ended, A::Release},
    {S::Waiting, E::Close, S::Ended, A::Drop},
    {S::Rejoined, E::Pause, S::Paused, A::Release},
    {S::Rejoined, E::Resume, S::Rejoined, A::None},
    {S::Rejoined, E::Stop, S::Ended, A::Release},
    {S::Rejoined, E::Close, S::Ended, A::Drop},
    {S::Running, E::Pause, S::Paused, A::Release},
    {S::Running, E::Resume, S::Running, A::None},
    {S::Running, E::Stop, S::Ended, A::Release},
    {S::Running, E::Close, S::Ended, A::Drop},
    // In doubt, with or without a stand-in: the same for the device (a stand-in goes with it).
    {S::Doubting, E::Pause, S::Paused, A::Release},
    {S::Doubting, E::Resume, S::Doubting, A::None},
    {S::Doubting, E::Stop, S::Ended, A::Release},
    {S::Doubting, E::Close, S::Ended, A::Drop},
    {S::Standby, E::Pause, S::Paused, A::Release},
    {S::Standby, E::Resume, S::Standby, A::None},
    {S::Standby, E::Stop, S::Ended, A::Release},
    {S::Standby, E::Close, S::Ended, A::Drop},
    // Lost: nothing to release; a pause ends the retries, a continue leaves them going.
    {S::Lost, E::Pause, S::Paused, A::None},
    {S::Lost, E::Resume, S::Lost, A::None},
    {S::Lost, E::Stop, S::Ended, A::None},
    {S::Lost, E::Close, S::Ended, A::None},
    // Paused: the device was released; a continue opens it afresh.
    {S::Paused, E::Pause, S::Paused, A::None},
    {S::Paused, E::Resume, S::Resuming, A::OpenDevice},
    {S::Paused, E::Stop, S::Ended, A::None},
    {S::Paused, E::Close, S::Ended, A::None},
    // Ended: the loop has returned.
    {S::Ended, E::Pause, S::Ended, A::None},
    {S::Ended, E::Resume, S::Ended, A::None},
    {S::Ended, E::Stop, S::Ended, A::None},
};

// What the device and the clock do.
const Row kDevice[] = {
    // The first open: its failure fails the start, nothing is retried.
    {S::Idle, E::Open, S::Opening, A::OpenDevice},
    {S::Opening, E::Opened, S::Waiting, A::None},
    {S::Opening, E::OpenFailed, S::Idle, A::None},
    // Audio comes; a source with nothing to give is never taken for a lost device.
    {S::Waiting, E::BufferBack, S::Running, A::None},
    {S::Waiting, E::Silent, S::Waiting, A::None},
    {S::Running, E::BufferBack, S::Running, A::None},
    // A running device that hands nothing back for a while is in doubt: a stand-in is opened
    // beside it, tried again while the sound system cannot be reached.
    {S::Running, E::Doubt, S::Doubting, A::TryStandIn},
    {S::Doubting, E::StandInFailed, S::Doubting, A::StandInLater},
    {S::Doubting, E::StandInDue, S::Doubting, A::TryStandIn},
    {S::Doubting, E::StandInOpened, S::Standby, A::None},
    // Late, not gone: the device answers first, and the stand-in (if any) is dropped.
    {S::Doubting, E::BufferBack, S::Running, A::None},
    {S::Standby, E::BufferBack, S::Running, A::DropStandIn},
    // The stand-in fills its buffers and the device none: the device is put to the test. Gone,
    // the stand-in takes over with what it captured; still there, the stand-in is dropped.
    {S::Standby, E::StandInProved, S::Standby, A::CheckOld},
    {S::Standby, E::OldGone, S::Running, A::TakeStandIn},
    {S::Standby, E::OldAnswered, S::Running, A::DropStandIn},
    // Nothing anywhere for the whole bound: lost (a stand-in goes with the device).
    {S::Doubting, E::Silent, S::Lost, A::LetGo},
    {S::Standby, E::Silent, S::Lost, A::LetGo},
    {S::Standby, E::BufferRefused, S::Lost, A::LetGo},
    // No doubt outside Running: a source with nothing to give from the start, a device just
    // reopened, a pause.
    {S::Waiting, E::Doubt, S::Waiting, A::None},
    {S::Rejoined, E::Doubt, S::Rejoined, A::None},
    {S::Paused, E::Doubt, S::Paused, A::None},
    {S::Running, E::StandInProved, S::Running, A::None}, // a stand-in just dropped
    // Lost while running: the device stops answering, or refuses a buffer back.
    {S::Running, E::Silent, S::Lost, A::LetGo},
    {S::Running, E::BufferRefused, S::Lost, A::LetGo},
    {S::Waiting, E::BufferRefused, S::Lost, A::LetGo},
    // Lost while paused: nothing to notice, nothing retried; the continue finds it gone.
    {S::Paused, E::Silent, S::Paused, A::None},
    {S::Paused, E::RetryDue, S::Paused, A::None},
    {S::Paused, E::BufferBack, S::Paused, A::None}, // audio arriving during the release
    {S::Resuming, E::Opened, S::Waiting, A::None},
    {S::Resuming, E::OpenFailed, S::Lost, A::TellLost},
    // Reconnecting: tried again and again, quietly, until the device answers; back once audio
    // comes.
    {S::Lost, E::RetryDue, S::Retrying, A::RetryDevice},
    {S::Lost, E::Silent, S::Lost, A::None},
    {S::Retrying, E::OpenFailed, S::Lost, A::RetryLater},
    {S::Retrying, E::Opened, S::Rejoined, A::None},
    {S::Rejoined, E::BufferBack, S::Running, A::TellBack},
    {S::Rejoined, E::Silent, S::Rejoined, A::None},
    // Lost again before it delivered anything: let go without another line.
    {S::Rejoined, E::BufferRefused, S::Lost, A::LetGoQuietly},
};

void expectRows(const char* table, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        EXPECT_EQ(captureStep(row.state, row.event), (CaptureStep{row.next, row.action}))
            << table << ": " << nameOf(row.state) << " + " << nameOf(row.event);
    }
}

TEST(WinmmCapturePolicy, PauseContinueStopAndCloseDoWhatEachStateNeeds) {
    expectRows("commands", {std::begin(kCommands), std::end(kCommands)});
}

TEST(WinmmCapturePolicy, TheDeviceIsOpenedLostRetriedAndToldBack) {
    expectRows("device", {std::begin(kDevice), std::end(kDevice)});
}

// Over every state and every event: a step that leaves the device behind releases it, and a
// step into an opening state opens it. A transition that forgot either would leak a device or
// wait on one never opened.
TEST(WinmmCapturePolicy, EveryStepReleasesADeviceItLeavesAndOpensOneItNeeds) {
    for (const S state : kStates) {
        for (const E event : kEvents) {
            const CaptureStep step = captureStep(state, event);
            const bool released = step.action == A::Release || step.action == A::Drop ||
                                  step.action == A::LetGo || step.action == A::LetGoQuietly;
            EXPECT_EQ(released, deviceOpen(state) && !deviceOpen(step.next))
                << nameOf(state) << " + " << nameOf(event) << " -> " << nameOf(step.next) << ", "
                << nameOf(step.action);
            // The same for a stand-in: let go with the device, dropped, or made the device.
            const bool standInEnds =
                released || step.action == A::DropStandIn || step.action == A::TakeStandIn;
            EXPECT_EQ(standInEnds && standInOpen(state),
                      standInOpen(state) && !standInOpen(step.next))
                << nameOf(state) << " + " << nameOf(event) << " -> " << nameOf(step.next) << ", "
                << nameOf(step.action);
            // Only a device in doubt gets a stand-in.
            if (step.action == A::TryStandIn) {
                EXPECT_TRUE(deviceOpen(state) && step.next == S::Doubting) << nameOf(state);
            }
            const bool opening =
                step.next == S::Opening || step.next == S::Resuming || step.next == S::Retrying;
            const bool opens = step.action == A::OpenDevice || step.action == A::RetryDevice;
            EXPECT_EQ(opens, opening && step.next != state)
                << nameOf(state) << " + " << nameOf(event) << " -> " << nameOf(step.next) << ", "
                << nameOf(step.action);
        }
    }
}

// Whole takes, as the worker steps them.
TEST(WinmmCapturePolicy, ATakeThatLosesItsDeviceGoesOnWhenItIsBack) {
    using Take = std::vector<std::pair<E, CaptureStep>>;
    const struct {
        const char* name;
        Take take;
    } takes[] = {
        {"the sound system away for seconds: the stand-in cannot open, the device is given up, "
         "retried in vain, back; then paused, continued, stopped",
         {{E::Open, {S::Opening, A::OpenDevice}},
          {E::Opened, {S::Waiting, A::None}},
          {E::BufferBack, {S::Running, A::None}},
          {E::Doubt, {S::Doubting, A::TryStandIn}},
          {E::StandInFailed, {S::Doubting, A::StandInLater}},
          {E::StandInDue, {S::Doubting, A::TryStandIn}},
          {E::StandInFailed, {S::Doubting, A::StandInLater}},
          {E::Silent, {S::Lost, A::LetGo}},
          {E::RetryDue, {S::Retrying, A::RetryDevice}},
          {E::OpenFailed, {S::Lost, A::RetryLater}},
          {E::RetryDue, {S::Retrying, A::RetryDevice}},
          {E::Opened, {S::Rejoined, A::None}},
          {E::BufferBack, {S::Running, A::TellBack}},
          {E::BufferBack, {S::Running, A::None}},
          {E::Pause, {S::Paused, A::Release}},
          {E::Resume, {S::Resuming, A::OpenDevice}},
          {E::Opened, {S::Waiting, A::None}},
          {E::Stop, {S::Ended, A::Release}}}},
        {"the sound system restarted at once: the stand-in opens, proves itself, the old device "
         "fails its test and the stand-in goes on as the device",
         {{E::Open, {S::Opening, A::OpenDevice}},
          {E::Opened, {S::Waiting, A::None}},
          {E::BufferBack, {S::Running, A::None}},
          {E::Doubt, {S::Doubting, A::TryStandIn}},
          {E::StandInOpened, {S::Standby, A::None}},
          {E::StandInProved, {S::Standby, A::CheckOld}},
          {E::OldGone, {S::Running, A::TakeStandIn}},
          {E::BufferBack, {S::Running, A::None}},
          {E::Stop, {S::Ended, A::Release}}}},
        {"a busy machine: the device answers late, twice, and is kept both times",
         {{E::Open, {S::Opening, A::OpenDevice}},
          {E::Opened, {S::Waiting, A::None}},
          {E::BufferBack, {S::Running, A::None}},
          {E::Doubt, {S::Doubting, A::TryStandIn}},
          {E::StandInOpened, {S::Standby, A::None}},
          {E::BufferBack, {S::Running, A::DropStandIn}},
          {E::Doubt, {S::Doubting, A::TryStandIn}},
          {E::StandInOpened, {S::Standby, A::None}},
          {E::StandInProved, {S::Standby, A::CheckOld}},
          {E::OldAnswered, {S::Running, A::DropStandIn}},
          {E::BufferBack, {S::Running, A::None}},
          {E::Close, {S::Ended, A::Drop}}}},
    };
    for (const auto& [name, take] : takes) {
        S state = S::Idle;
        for (const auto& [event, expected] : take) {
            const CaptureStep step = captureStep(state, event);
            ASSERT_EQ(step, expected) << name << ": " << nameOf(state) << " + " << nameOf(event);
            state = step.next;
        }
    }
}

// The clock's part: a delivering device is in doubt a quarter of a second after it last
// answered and given up 1.5 s after; a stand-in and a lost device are tried when their time
// comes; the worker sleeps until then, and forever otherwise.
TEST(WinmmCapturePolicy, TheClockBringsDoubtAndSilenceToARunningDeviceAndRetriesToALostOne) {
    const struct {
        S state;
        std::uint64_t now;
        Due due;
    } rows[] = {
        {S::Running, 10'000, {std::nullopt, kDoubtMilliseconds}},
        {S::Running, 10'000 + kDoubtMilliseconds - 1, {std::nullopt, 1}},
        {S::Running, 10'000 + kDoubtMilliseconds, {E::Doubt, 0}},
        // A worker held up past the whole bound gives the device up at once.
        {S::Running, 10'000 + kSilentMilliseconds, {E::Silent, 0}},
        {S::Running, 99'000, {E::Silent, 0}},
        // In doubt: the stand-in's next try, then the bound; with a stand-in, only the bound.
        {S::Doubting, 10'000, {std::nullopt, 200}},
        {S::Doubting, 10'200, {E::StandInDue, 0}},
        {S::Doubting, 10'000 + kSilentMilliseconds, {E::Silent, 0}},
        {S::Standby, 10'200, {std::nullopt, kSilentMilliseconds - 200}},
        {S::Standby, 10'000 + kSilentMilliseconds, {E::Silent, 0}},
        {S::Lost, 10'000, {std::nullopt, 200}},
        {S::Lost, 10'200, {E::RetryDue, 0}},
        {S::Lost, 10'900, {E::RetryDue, 0}},
        {S::Waiting, 99'000, {}},
        {S::Rejoined, 99'000, {}},
        {S::Paused, 99'000, {}},
        {S::Idle, 99'000, {}},
        {S::Ended, 99'000, {}},
    };
    for (const auto& row : rows) {
        const Due due = dueAt(row.state, row.now, /*lastAnswer=*/10'000, /*nextRetry=*/10'200);
        EXPECT_EQ(due.event, row.due.event) << nameOf(row.state) << " at " << row.now;
        EXPECT_EQ(due.wait, row.due.wait) << nameOf(row.state) << " at " << row.now;
    }
    // A stand-in's try due after the bound does not hold the bound up.
    EXPECT_EQ(dueAt(S::Doubting, 10'000 + kSilentMilliseconds, 10'000, 99'000),
              (Due{E::Silent, 0}));
}

// A lost device is tried often while a restarted sound system is most likely to come back, and
// less often after that.
TEST(WinmmCapturePolicy, ALostDeviceIsTriedOftenAtFirstThenLessOften) {
    const struct {
        std::uint64_t lostFor;
        std::uint64_t delay;
    } rows[] = {
        {0, kQuickRetryMilliseconds},
        {kQuickRetryForMilliseconds - 1, kQuickRetryMilliseconds},
        {kQuickRetryForMilliseconds, kRetryMilliseconds},
        {600'000, kRetryMilliseconds},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(retryDelay(row.lostFor), row.delay) << row.lostFor;
    }
}

// A stall is told once, however often the watch looks, and untold when audio comes again; it
// is counted from the last audio, never from the start; a pause stops the count, and a stall
// told before a pause stays told until audio comes.
TEST(WinmmCapturePolicy, AStallIsToldOnceAndUntoldWhenAudioFlowsAgain) {
    StallWatch watch;
    watch.setRunning(true);
    EXPECT_FALSE(watch.check(50'000)) << "no audio yet since the start is no stall";
    EXPECT_FALSE(watch.audioCame(1'000));
    EXPECT_FALSE(watch.check(1'000 + kTellStallMilliseconds - 1));
    EXPECT_TRUE(watch.check(1'000 + kTellStallMilliseconds)) << "told";
    EXPECT_FALSE(watch.check(1'000 + kTellStallMilliseconds + 500)) << "told once only";
    EXPECT_TRUE(watch.audioCame(5'000)) << "untold when audio comes";
    EXPECT_FALSE(watch.audioCame(5'050)) << "untold once only";
    EXPECT_FALSE(watch.check(5'050 + kTellStallMilliseconds - 1));
    EXPECT_TRUE(watch.check(5'050 + kTellStallMilliseconds)) << "a second stall is told again";

    watch.setRunning(false);
    EXPECT_FALSE(watch.check(90'000)) << "paused: nothing is expected";
    watch.setRunning(true);
    EXPECT_FALSE(watch.check(90'000)) << "continued: counted from the next audio";
    EXPECT_TRUE(watch.audioCame(90'100)) << "the stall told before the pause is over";

    watch.setRunning(true);
    EXPECT_FALSE(watch.audioCame(100'000));
    EXPECT_FALSE(watch.check(99'000)) << "audio later than the watch's clock is no stall";
}

// The owner's patience: a worker that did not answer a pause or a continue in time is waited
// for before the next command; one that did not answer a stop or a close is abandoned.
TEST(WinmmCapturePolicy, AWorkerThatDoesNotAnswerIsWaitedForThenAbandonedAtTheEnd) {
    using L = WorkerLink;
    const struct {
        L link;
        Reply reply;
        bool ending;
        L next;
    } rows[] = {
        {L::Answering, Reply::Answered, false, L::Answering},
        {L::Answering, Reply::NotTaken, false, L::Answering}, // taken back: nothing changed
        {L::Answering, Reply::Busy, false, L::Late},
        {L::Late, Reply::Busy, false, L::Late},
        {L::Late, Reply::Answered, false, L::Answering},
        {L::Answering, Reply::Answered, true, L::Answering}, // stopped: the thread is joined
        {L::Answering, Reply::NotTaken, true, L::Abandoned},
        {L::Answering, Reply::Busy, true, L::Abandoned},
        {L::Late, Reply::Busy, true, L::Abandoned},
        {L::Abandoned, Reply::Answered, false, L::Abandoned},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(linkAfter(row.link, row.reply, row.ending), row.next)
            << static_cast<int>(row.link) << " " << static_cast<int>(row.reply) << " "
            << row.ending;
    }
}

} // namespace
} // namespace dd::winmm
