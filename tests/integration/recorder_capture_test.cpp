// What only the native build's tests can do with a take (the rest, shared with Windows, is in
// tests/recorder): takes too short for Wine's capture path, stopped the moment the source has
// read them, and a server that hangs while the recorder pauses or continues.
#include "recorder_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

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
        EXPECT_FALSE(m_recorder->lastError().empty());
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

} // namespace
} // namespace dd::test
