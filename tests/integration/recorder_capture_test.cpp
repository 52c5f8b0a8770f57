// What only the native build's tests can do with a take (the rest, shared with Windows, is in
// tests/recorder): takes too short for Wine's capture path, stopped the moment the source has
// read them, a server that hangs while the recorder pauses or continues, and the application
// over the real recorder when that happens.
#include "app/recorder_app.h"
#include "app/texts.h"
#include "recorder_fixture.h"
#include "tests/unit/app_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dd::test {
namespace {

// A short take stopped the moment the source has read it is mostly still on its way through
// the server: only a stop that drains keeps it. The race is narrow, so it is run many times.
TEST_F(RampRecording, ShortTakesStoppedAtOnceKeepEveryFrame) {
    constexpr std::uint64_t kTakeFrames = 100;
    for (std::uint64_t take = 0; take < 30; ++take) {
        const std::uint64_t first = take * kTakeFrames;
        ASSERT_TRUE(m_recorder->start());
        feed(first, first + kTakeFrames);
        EXPECT_TRUE(m_recorder->stop());
        EXPECT_EQ(rampRuns(saved("take.wav")), expectedRampRuns({{first, first + kTakeFrames}}))
            << "take " << take;
    }
}

// A pause or continue that a hung server does not answer fails after a short wait (the window
// waits with it) and leaves the recorder as it was: once the server goes on, audio is recorded
// exactly while the recorder says it records.
TEST_F(RampRecording, PauseOrContinueAHungServerDoesNotAnswerFailsSoonAndChangesNothing) {
    ASSERT_TRUE(m_recorder->start());
    // Another reader keeps the pipe source reading while the recorder is paused.
    ASSERT_TRUE(m_rig.keepTheSourceRead());
    PrivatePulse& pulse = m_rig.pulse();

    // Asks while the server is stopped; true when the request failed in under three seconds.
    const auto unanswered = [this, &pulse](bool (SoundRecorder::*request)()) {
        if (!pulse.freeze()) {
            ADD_FAILURE() << "cannot stop the server";
            return false;
        }
        const auto began = std::chrono::steady_clock::now();
        const bool carriedOut = (m_recorder.get()->*request)();
        const auto waited = std::chrono::steady_clock::now() - began;
        EXPECT_TRUE(pulse.thaw());
        // The server takes the request and its undoing in order once it goes on; a round trip of
        // another client's after that means both are done.
        EXPECT_GE(pulse.sourceOutputCount(), 2);
        EXPECT_EQ(m_recorder->lastError().kind, FailureKind::DeviceNoAnswer)
            << logText(m_recorder->lastError());
        EXPECT_LT(waited, std::chrono::seconds(3)) << "the window would hang that long";
        return !carriedOut;
    };
    constexpr std::uint64_t kStretch = 2000;
    feed(0, kStretch);
    EXPECT_TRUE(unanswered(&SoundRecorder::pause)) << "a stopped server paused capture";
    feed(kStretch, 2 * kStretch); // still recording, as the recorder says
    ASSERT_TRUE(m_recorder->pause());
    feed(2 * kStretch, 3 * kStretch);
    EXPECT_TRUE(unanswered(&SoundRecorder::resume)) << "a stopped server resumed capture";
    feed(3 * kStretch, 4 * kStretch); // still paused, as the recorder says
    ASSERT_TRUE(m_recorder->resume());
    feed(4 * kStretch, 5 * kStretch);
    EXPECT_TRUE(m_recorder->stop());

    EXPECT_EQ(rampRuns(saved("take.wav")),
              expectedRampRuns({{0, 2 * kStretch}, {4 * kStretch, 5 * kStretch}}));
}

// The application over the real capture backend: a cork or uncork the hung server does not
// carry out is told in the message box, and the captions and the title go on saying what the
// recorder does. Once the server answers, the same click works.
TEST_F(RampRecording, TheApplicationTellsAFailedCorkOrUncorkAndKeepsItsCaptionsTrue) {
    Journal journal;
    FakeWindow window(journal);
    FakeServices services(journal);
    RecorderApp app(window, *m_recorder, services);
    app.created();
    app.clicked(Control::录音按钮);
    ASSERT_EQ(window.caption(Control::录音按钮), "暂停") << "the recording did not start";
    PrivatePulse& pulse = m_rig.pulse();
    ASSERT_TRUE(pulse.waitForSourceOutputs(1));

    struct Step {
        const char* box; // the box a click while the server hangs shows
        const char* caption;
        std::string_view title;
        const char* nextCaption; // after the click once the server answers again
        std::string_view nextTitle;
    };
    for (const Step& step :
         {Step{"box 未能暂停，录音仍在进行。\n原因：录音设备没有回应 提示:", "暂停",
               texts::kTitleRecording, "继续", texts::kTitlePaused},
          Step{"box 未能继续录音，录音仍在暂停。\n原因：录音设备没有回应 提示:", "继续",
               texts::kTitlePaused, "暂停", texts::kTitleRecording}}) {
        ASSERT_EQ(window.title(), step.title);
        ASSERT_TRUE(pulse.freeze());
        const std::size_t mark = journal.size();
        app.clicked(Control::录音按钮);
        EXPECT_TRUE(pulse.thaw());
        // A round trip of another client's: the server has taken the request and its undoing.
        EXPECT_GE(pulse.sourceOutputCount(), 1);
        const Journal told(journal.begin() + static_cast<std::ptrdiff_t>(mark), journal.end());
        EXPECT_NE(std::find(told.begin(), told.end(), step.box), told.end())
            << ::testing::PrintToString(told);
        EXPECT_EQ(window.caption(Control::录音按钮), step.caption);
        EXPECT_EQ(window.title(), step.title);

        app.clicked(Control::录音按钮);
        EXPECT_EQ(window.caption(Control::录音按钮), step.nextCaption);
        EXPECT_EQ(window.title(), step.nextTitle);
    }
}

} // namespace
} // namespace dd::test
