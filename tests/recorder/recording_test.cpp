// What a take gives back, the same on Linux and Windows: the ramp frame for frame up to the
// stop, paused stretches absent, saves byte-identical and releasing the device, a start that
// discards the recording before it, and the spool that holds the take on disk.
#include "recorder_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dd::test {
namespace {

struct RampTake {
    const char* name;
    std::uint64_t frames;
    bool paced; // 10 ms every 10 ms, like a device; otherwise in one write
};

void PrintTo(const RampTake& take, std::ostream* out) {
    *out << take.name;
}

std::vector<RampTake> rampTakes() {
    std::vector<RampTake> takes{{"ThreeSecondsAtDevicePace", 3 * kSecond, true}};
    if (RecorderRig::kTakesBursts) {
        takes.push_back({"TenSecondsInOneBurst", 10 * kSecond, false});
    }
    return takes;
}

class RampTakes : public RampRecording, public ::testing::WithParamInterface<RampTake> {};

// Stop comes as soon as the last frame is fed: the tail is still on its way through the server
// (and Wine) then, and must be waited for.
TEST_P(RampTakes, ComeBackFrameForFrameUpToTheStop) {
    const RampTake take = GetParam();
    ASSERT_TRUE(m_recorder->start());
    EXPECT_TRUE(m_rig.waitForStreams(1)) << "no stream on the server";
    EXPECT_TRUE(RecorderRig::exists(file(kSpool))) << "the spool is missing";
    if (take.paced) {
        feedAtDevicePace(0, take.frames);
    } else {
        feed(0, take.frames);
    }
    EXPECT_TRUE(m_recorder->stop());

    const auto samples = saved("录音.wav");
    EXPECT_EQ(rampRuns(samples), expectedRampRuns({{0, take.frames}}));
    EXPECT_EQ(rampFramesWithUnequalChannels(samples), 0u);
    EXPECT_EQ(m_recorder->droppedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Recorder, RampTakes, ::testing::ValuesIn(rampTakes()),
                         [](const auto& info) { return std::string(info.param.name); });

// Pause and continue return once the device has done them: frames fed after either call are on
// the right side of it. Several cycles, so a call that returns early shows.
TEST_F(RampRecording, PausedStretchesAreAbsentAndStopWhilePausedKeepsTheRest) {
    ASSERT_TRUE(m_recorder->start());
    ASSERT_TRUE(m_rig.waitForStreams(1)) << "no stream on the server";
    // Frames fed during a pause must be read by someone, or they would wait in the FIFO and
    // arrive after continue.
    ASSERT_TRUE(m_rig.keepTheSourceRead());

    constexpr std::uint64_t kStretch = RecorderRig::kPauseStretch;
    constexpr std::uint64_t kCycles = RecorderRig::kPauseCycles;
    std::vector<RampRun> expected;
    for (std::uint64_t cycle = 0; cycle < kCycles; ++cycle) {
        const std::uint64_t kept = 2 * cycle * kStretch;
        feed(kept, kept + kStretch);
        ASSERT_TRUE(m_recorder->pause());
        feed(kept + kStretch, kept + 2 * kStretch); // only the other reader takes these
        if (cycle + 1 < kCycles) {
            ASSERT_TRUE(m_recorder->resume());
        }
        expected.push_back({static_cast<std::uint16_t>(kept), kStretch});
    }
    EXPECT_TRUE(m_recorder->stop()); // while paused

    const auto samples = saved("录音.wav");
    EXPECT_EQ(rampRuns(samples), expected);
    EXPECT_EQ(rampFramesWithUnequalChannels(samples), 0u);
}

TEST_F(RampRecording, SavesAreByteIdenticalAndReleaseTheDevice) {
    ASSERT_TRUE(m_recorder->start());
    feed(0, kHalfSecond);
    // Saving while capturing ends the capture, with everything captured so far.
    const auto first = saved("一.wav");
    EXPECT_EQ(rampRuns(first), expectedRampRuns({{0, kHalfSecond}}));
    EXPECT_TRUE(m_rig.streamsAre(0)) << "the device must be released";

    // With no device open these do nothing and succeed, and the recording stays.
    EXPECT_TRUE(m_recorder->pause());
    EXPECT_TRUE(m_recorder->resume());
    EXPECT_TRUE(m_recorder->stop());
    EXPECT_TRUE(m_recorder->save(file("二.wav"), IfExists::Replace));
    EXPECT_TRUE(m_recorder->save(file("三 ☃.wav"), IfExists::Refuse));
    const auto firstBytes = RecorderRig::readBytes(file("一.wav"));
    ASSERT_TRUE(firstBytes);
    EXPECT_TRUE(RecorderRig::readBytes(file("二.wav")) == firstBytes);
    EXPECT_TRUE(RecorderRig::readBytes(file("三 ☃.wav")) == firstBytes);
}

TEST_F(RampRecording, SaveWithoutOverwriteLeavesAnExistingFileAndCaptureGoesOn) {
    ASSERT_TRUE(RecorderRig::writeText(file("别人的.wav"), "someone else's file"));
    ASSERT_TRUE(m_recorder->start());
    feed(0, kHalfSecond);
    EXPECT_FALSE(m_recorder->save(file("别人的.wav"), IfExists::Refuse));
    EXPECT_EQ(RecorderRig::readText(file("别人的.wav")), "someone else's file");
    EXPECT_TRUE(m_rig.streamsAre(1)) << "the refused save must not end the capture";

    feed(kHalfSecond, 2 * kHalfSecond);
    const auto samples = saved("别人的.wav"); // overwrite: replaces it
    EXPECT_EQ(rampRuns(samples), expectedRampRuns({{0, 2 * kHalfSecond}}));
}

// A start discards the recording before it; a start while capturing ends that capture at once
// (dropping what is on its way) and opens the device again for a new, empty recording.
TEST_F(RampRecording, StartDiscardsThePreviousRecording) {
    ASSERT_TRUE(m_recorder->start());
    feed(0, kHalfSecond);
    ASSERT_TRUE(m_recorder->stop());
    ASSERT_TRUE(m_recorder->start());
    feed(kSecond, 2 * kSecond);
    ASSERT_TRUE(m_recorder->start());
    feed(3 * kSecond, 4 * kSecond);
    EXPECT_TRUE(m_recorder->stop());
    EXPECT_EQ(rampRuns(saved("录音.wav")), expectedRampRuns({{3 * kSecond, 4 * kSecond}}));
    EXPECT_TRUE(m_rig.streamsAre(0));
}

TEST_F(RampRecording, SpoolHoldsTheRecordingAsWavUntilTheRecorderGoes) {
    const std::string spool = file(kSpool);
    ASSERT_TRUE(m_recorder->start());
    EXPECT_TRUE(RecorderRig::exists(spool));
    feed(0, kSecond);
    ASSERT_TRUE(m_recorder->stop());

    // After a stop the spool is the recording as a complete WAV, which a crash would leave.
    const auto samples = saved("录音.wav");
    EXPECT_EQ(RecorderRig::readBytes(spool), RecorderRig::readBytes(file("录音.wav")));
    EXPECT_EQ(rampRuns(samples), expectedRampRuns({{0, kSecond}}));

    // Destroyed while capturing: capture ends, the device is released and the recording is gone.
    ASSERT_TRUE(m_recorder->start());
    feed(kSecond, 2 * kSecond);
    ASSERT_TRUE(RecorderRig::exists(spool));
    m_recorder.reset();
    EXPECT_FALSE(RecorderRig::exists(spool));
    EXPECT_TRUE(m_rig.streamsAre(0)) << "the device is still held";
}

TEST_F(RampRecording, StartFailsWhenTheSpoolCannotBeCreated) {
    ASSERT_TRUE(RecorderRig::writeText(file("plain"), "a file, not a folder"));
    SoundRecorder broken(file("plain", kSpool), makeCaptureBackend());
    EXPECT_FALSE(broken.start());
    EXPECT_TRUE(m_rig.streamsAre(0)) << "nothing may be captured";

    // What remains is an empty recording.
    EXPECT_TRUE(broken.save(file("empty.wav"), IfExists::Replace));
    const auto wav = RecorderRig::wavAt(file("empty.wav"));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->dataSize, 0u);
    EXPECT_EQ(wav->fileSize, 44u);
}

} // namespace
} // namespace dd::test
