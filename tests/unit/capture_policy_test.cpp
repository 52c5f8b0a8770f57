// The capture policy walked without a server: what each request of the owner, each change of
// the device and each look of the stall watch does in every state, and what the backend is
// told to do about it.
#include "platform/recorder/capture_policy.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace dd {

const char* nameOf(CaptureState state) {
    switch (state) {
    case CaptureState::Closed:
        return "Closed";
    case CaptureState::Running:
        return "Running";
    case CaptureState::Paused:
        return "Paused";
    case CaptureState::Lost:
        return "Lost";
    case CaptureState::LostPaused:
        return "LostPaused";
    case CaptureState::Stalled:
        return "Stalled";
    case CaptureState::StalledPaused:
        return "StalledPaused";
    }
    return "?";
}

const char* nameOf(CaptureEvent event) {
    switch (event) {
    case CaptureEvent::Opened:
        return "Opened";
    case CaptureEvent::Pause:
        return "Pause";
    case CaptureEvent::Continue:
        return "Continue";
    case CaptureEvent::Stop:
        return "Stop";
    case CaptureEvent::Close:
        return "Close";
    case CaptureEvent::DeviceLost:
        return "DeviceLost";
    case CaptureEvent::StreamReady:
        return "StreamReady";
    case CaptureEvent::AudioFlowed:
        return "AudioFlowed";
    case CaptureEvent::NothingCame:
        return "NothingCame";
    case CaptureEvent::HeldStill:
        return "HeldStill";
    case CaptureEvent::NoAnswer:
        return "NoAnswer";
    case CaptureEvent::SourceQuiet:
        return "SourceQuiet";
    }
    return "?";
}

const char* nameOf(CaptureAction action) {
    switch (action) {
    case CaptureAction::None:
        return "None";
    case CaptureAction::StartWatch:
        return "StartWatch";
    case CaptureAction::Cork:
        return "Cork";
    case CaptureAction::Uncork:
        return "Uncork";
    case CaptureAction::Drain:
        return "Drain";
    case CaptureAction::Reconnect:
        return "Reconnect";
    case CaptureAction::KeepTrying:
        return "KeepTrying";
    case CaptureAction::GoesOn:
        return "GoesOn";
    case CaptureAction::AskServer:
        return "AskServer";
    case CaptureAction::ConnectAgain:
        return "ConnectAgain";
    case CaptureAction::TellStall:
        return "TellStall";
    case CaptureAction::UntellStall:
        return "UntellStall";
    }
    return "?";
}

void PrintTo(const CaptureStep& step, std::ostream* out) {
    *out << nameOf(step.next.state) << " (" << step.next.stillLooks << " still looks), "
         << nameOf(step.action);
}

namespace {

using S = CaptureState;
using E = CaptureEvent;
using A = CaptureAction;

struct Row {
    S state;
    int looks; // still looks before the event
    E event;
    S next;
    int nextLooks;
    A action;
};

constexpr S kOpenStates[] = {S::Running,    S::Paused,  S::Lost,
                             S::LostPaused, S::Stalled, S::StalledPaused};

const Row kRows[] = {
    // Nothing open: only an open that worked starts capture and its watch.
    {S::Closed, 0, E::Opened, S::Running, 0, A::StartWatch},
    {S::Closed, 0, E::Pause, S::Closed, 0, A::None},
    {S::Closed, 0, E::Continue, S::Closed, 0, A::None},
    {S::Closed, 0, E::Stop, S::Closed, 0, A::None},
    {S::Closed, 0, E::DeviceLost, S::Closed, 0, A::None},
    {S::Closed, 0, E::StreamReady, S::Closed, 0, A::None},
    {S::Closed, 0, E::HeldStill, S::Closed, 0, A::None},

    // Pause in every state: a stream there is corked; one that is away is made corked.
    {S::Running, 1, E::Pause, S::Paused, 0, A::Cork},
    {S::Paused, 0, E::Pause, S::Paused, 0, A::None},
    {S::Lost, 1, E::Pause, S::LostPaused, 0, A::None},
    {S::LostPaused, 0, E::Pause, S::LostPaused, 0, A::None},
    {S::Stalled, 3, E::Pause, S::StalledPaused, 0, A::Cork},
    {S::StalledPaused, 0, E::Pause, S::StalledPaused, 0, A::None},

    // Continue in every state.
    {S::Running, 2, E::Continue, S::Running, 2, A::None},
    {S::Paused, 0, E::Continue, S::Running, 0, A::Uncork},
    {S::Lost, 1, E::Continue, S::Lost, 1, A::None},
    {S::LostPaused, 0, E::Continue, S::Lost, 0, A::None},
    {S::Stalled, 4, E::Continue, S::Stalled, 4, A::None},
    {S::StalledPaused, 0, E::Continue, S::Stalled, 0, A::Uncork},

    // Stop takes in what was captured wherever capture was (the drain itself knows when there
    // is nothing on its way); close just ends it.
    {S::Running, 0, E::Stop, S::Closed, 0, A::Drain},
    {S::Paused, 0, E::Stop, S::Closed, 0, A::Drain},
    {S::Lost, 2, E::Stop, S::Closed, 0, A::Drain},
    {S::LostPaused, 0, E::Stop, S::Closed, 0, A::Drain},
    {S::Stalled, 3, E::Stop, S::Closed, 0, A::Drain},
    {S::StalledPaused, 0, E::Stop, S::Closed, 0, A::Drain},
    {S::Stalled, 5, E::Close, S::Closed, 0, A::None},
    {S::LostPaused, 0, E::Close, S::Closed, 0, A::None},

    // The device lost while running, and while paused: said once, then tried again quietly;
    // a new stream brings capture back to what the owner last asked.
    {S::Running, 0, E::DeviceLost, S::Lost, 0, A::Reconnect},
    {S::Lost, 0, E::DeviceLost, S::Lost, 0, A::KeepTrying},
    {S::Lost, 0, E::StreamReady, S::Running, 0, A::GoesOn},
    {S::Paused, 0, E::DeviceLost, S::LostPaused, 0, A::Reconnect},
    {S::LostPaused, 0, E::DeviceLost, S::LostPaused, 0, A::KeepTrying},
    {S::LostPaused, 0, E::StreamReady, S::Paused, 0, A::GoesOn},
    // A stream made afresh where nothing was lost is nothing to say.
    {S::Running, 1, E::StreamReady, S::Running, 1, A::None},
    {S::Paused, 0, E::StreamReady, S::Paused, 0, A::None},
    // Stalled, the owner already knows capture is held still: a loss is one more retry.
    {S::Stalled, 3, E::DeviceLost, S::Stalled, 3, A::KeepTrying},
    {S::Stalled, 3, E::StreamReady, S::Stalled, 3, A::None},

    // The watch: nothing came while capture should run, so the server is asked; paused,
    // nothing is expected.
    {S::Running, 0, E::NothingCame, S::Running, 0, A::AskServer},
    {S::Lost, 1, E::NothingCame, S::Lost, 1, A::AskServer},
    {S::Stalled, 3, E::NothingCame, S::Stalled, 3, A::AskServer},
    {S::Paused, 0, E::NothingCame, S::Paused, 0, A::None},
    {S::StalledPaused, 0, E::NothingCame, S::StalledPaused, 0, A::None},
    // Held still: a new connection at the first look, the owner told at the third.
    {S::Running, 0, E::HeldStill, S::Running, 1, A::ConnectAgain},
    {S::Running, 1, E::HeldStill, S::Running, 2, A::None},
    {S::Running, 2, E::HeldStill, S::Stalled, 3, A::TellStall},
    {S::Lost, 2, E::HeldStill, S::Stalled, 3, A::TellStall},
    // Told once per silent stretch; connecting again every third look.
    {S::Stalled, 3, E::HeldStill, S::Stalled, 4, A::ConnectAgain},
    {S::Stalled, 5, E::HeldStill, S::Stalled, 6, A::None},
    // An answer to a look from before a pause counts nothing.
    {S::Paused, 0, E::HeldStill, S::Paused, 0, A::None},
    // A server that does not answer is told like one that holds capture still, but never
    // connected to again: the stream it may only be slow to serve keeps what it holds.
    {S::Running, 0, E::NoAnswer, S::Running, 1, A::None},
    {S::Running, 2, E::NoAnswer, S::Stalled, 3, A::TellStall},
    {S::Stalled, 3, E::NoAnswer, S::Stalled, 4, A::None},
    {S::Paused, 0, E::NoAnswer, S::Paused, 0, A::None},
    {S::Closed, 0, E::NoAnswer, S::Closed, 0, A::None},
    // A source with nothing to give, or audio that came, starts the count again.
    {S::Running, 2, E::SourceQuiet, S::Running, 0, A::None},
    {S::Running, 2, E::AudioFlowed, S::Running, 0, A::None},
    {S::Stalled, 4, E::SourceQuiet, S::Stalled, 0, A::None},
    // Audio again after the owner was told: untold, paused or not.
    {S::Stalled, 4, E::AudioFlowed, S::Running, 0, A::UntellStall},
    {S::StalledPaused, 0, E::AudioFlowed, S::Paused, 0, A::UntellStall},
};

TEST(CapturePolicy, EachStateAndEventGivesTheNextStateAndWhatToDo) {
    for (const Row& row : kRows) {
        const CaptureStep expected{{row.next, row.nextLooks}, row.action};
        EXPECT_EQ(captureStep({row.state, row.looks}, row.event), expected)
            << nameOf(row.state) << " with " << row.looks << " still looks, then "
            << nameOf(row.event);
    }
}

// setCorked undoes a request the server refused with the opposite request: that must bring
// every state back where it was.
TEST(CapturePolicy, ARefusedPauseOrContinueIsUndoneByTheOppositeRequest) {
    for (const S state : kOpenStates) {
        for (const auto& [request, undo] :
             {std::pair{E::Pause, E::Continue}, std::pair{E::Continue, E::Pause}}) {
            const CaptureStep asked = captureStep({state, 0}, request);
            if (asked.action != A::Cork && asked.action != A::Uncork) {
                continue; // nothing was asked of the server: nothing to undo
            }
            EXPECT_EQ(captureStep(asked.next, undo).next.state, state)
                << nameOf(state) << " then " << nameOf(request) << " refused";
        }
    }
}

// A long silent stretch with the server holding capture still, a pause and a continue in the
// middle of it, then audio again, then a second stretch: each stretch is told once and untold
// once.
TEST(CapturePolicy, AStallIsToldOnceAndUntoldWhenAudioFlowsAgain) {
    const std::vector<E> events = {
        E::HeldStill,   E::HeldStill, E::HeldStill, E::HeldStill,   E::HeldStill,
        E::HeldStill,   E::HeldStill, E::Pause,     E::NothingCame, E::Continue,
        E::HeldStill,   E::HeldStill, E::HeldStill, E::HeldStill,   E::AudioFlowed,
        E::AudioFlowed, E::HeldStill, E::HeldStill, E::HeldStill,   E::AudioFlowed,
    };
    CapturePolicy policy{S::Running, 0};
    std::vector<A> told;
    int reconnects = 0;
    for (const E event : events) {
        const CaptureStep step = captureStep(policy, event);
        policy = step.next;
        if (step.action == A::TellStall || step.action == A::UntellStall) {
            told.push_back(step.action);
        }
        reconnects += step.action == A::ConnectAgain ? 1 : 0;
    }
    EXPECT_EQ(told, (std::vector<A>{A::TellStall, A::UntellStall, A::TellStall, A::UntellStall}));
    EXPECT_EQ(policy, (CapturePolicy{S::Running, 0}));
    // First stretch: at looks 1, 4, 7; after the pause at 1 and 4; second stretch at 1.
    EXPECT_EQ(reconnects, 6);
}

} // namespace
} // namespace dd
