// The Windows recorder's own answer to a sound server that dies mid-take, under Wine: the runner
// kills the server on request, as a crash would, and starts it again as a restarted sound system
// would come back. (What a take gives back otherwise is the same on Linux: tests/recorder.)
#include "recorder_fixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dd::test {
namespace {

// Waits (up to 10 s) until the file at path, read as another program would while the recorder
// holds it, is a complete WAV of exactly frames frames; its samples, or empty after a failure.
std::vector<std::uint8_t> waitForCompleteWav(const std::string& path, std::uint64_t frames) {
    std::size_t lastSize = 0;
    for (int i = 0; i < 500; ++i) {
        const auto wav = RecorderRig::wavAt(path);
        lastSize = wav ? wav->fileSize : 0;
        if (wav && wav->riffSize + 8 == wav->fileSize && wav->dataSize + 44 == wav->fileSize &&
            wav->dataSize == frames * kFrameBytes) {
            return wav->samples;
        }
        Sleep(20);
    }
    ADD_FAILURE() << path << " never became a complete WAV of " << frames
                  << " frames; it last held " << lastSize << " bytes";
    return {};
}

class WineRecording : public RampRecording {
  protected:
    void stopServer() { ASSERT_TRUE(m_rig.killServer()); }
    // The server again, and the ramp on its new FIFO.
    void startServer() { ASSERT_TRUE(m_rig.restartServer()); }

    // Starts a take, has its first second reach the spool, then stops the server and gives the
    // backend time to notice.
    void recordASecondThenLoseTheServer() {
        ASSERT_TRUE(m_recorder->start());
        ASSERT_TRUE(m_rig.waitForStreams(1)) << "no stream on the server";
        feed(0, 2 * kHalfSecond);
        waitForCompleteWav(file(kSpool), 2 * kHalfSecond);
        stopServer();
        Sleep(2000);
    }
};

// The sound server dies mid-take (killed, as a crash would end it) and comes back, at once (a
// restarted sound system is back within a fraction of a second) or after the recorder has given
// the device up: what was captured before is all kept, nothing hangs, and the same take goes on
// once the server is back. Frames written while no server ran are lost with it; of what is
// written from the moment it answers again, the take may lack only the first moments: a device
// that falls silent has a stand-in beside it within a quarter of a second, and one given up is
// tried every tenth of a second at first. (Waiting out the whole silent bound and a half-second
// retry lost 1.6 to 1.75 s of it here.)
struct Restart {
    const char* name;
    DWORD away;                // ms between the kill and the restart
    std::uint64_t mostMissing; // frames the part after the restart may lack at its start
};

class WineRestart : public WineRecording, public ::testing::WithParamInterface<Restart> {};

TEST_P(WineRestart, ASoundServerThatDiesAndComesBackKeepsEverythingBeforeAndGoesOnAfter) {
    ASSERT_TRUE(m_recorder->start());
    ASSERT_TRUE(m_rig.waitForStreams(1)) << "no stream on the server";
    feed(0, 4 * kHalfSecond);
    // Everything fed is on disk before the cut, so what the saved take lacks of it, we lost.
    EXPECT_EQ(rampRuns(waitForCompleteWav(file(kSpool), 4 * kHalfSecond)),
              expectedRampRuns({{0, 4 * kHalfSecond}}));

    stopServer();
    if (GetParam().away > 0) {
        Sleep(GetParam().away); // the server stays away while the recorder gives the device up
    }
    startServer();
    // Written from the moment the runner has the server back, as a microphone would deliver.
    constexpr std::uint64_t kFrom = 10 * kHalfSecond;
    constexpr std::uint64_t kTo = 14 * kHalfSecond;
    feed(kFrom, kTo);
    EXPECT_TRUE(m_recorder->stop());

    const auto samples = saved("录音.wav");
    const auto runs = rampRuns(samples);
    ASSERT_EQ(runs.size(), 2u) << ::testing::PrintToString(runs);
    EXPECT_EQ(runs[0], (RampRun{0, 4 * kHalfSecond}));
    // The second run is a tail of [kFrom, kTo): its first frame tells where it began.
    ASSERT_LE(runs[1].length, kTo - kFrom);
    const std::uint64_t missing = kTo - kFrom - runs[1].length;
    std::printf("%s: the take lacks %llu ms of what came after the restart\n", GetParam().name,
                static_cast<unsigned long long>(missing * 1000 / 44100));
    EXPECT_LE(missing, GetParam().mostMissing) << "the take went on late after the restart";
    EXPECT_EQ(runs[1].first, static_cast<std::uint16_t>(kTo - runs[1].length))
        << "the part after the restart does not end with the last frame written";
    EXPECT_EQ(rampFramesWithUnequalChannels(samples), 0u);
}

// The room: the stand-in or the retry comes within 0.1 s of the server's return here; a busy
// machine may hold the worker or Wine up for a while more.
INSTANTIATE_TEST_SUITE_P(
    Restarts, WineRestart,
    ::testing::Values(Restart{"AtOnce", 0, kHalfSecond},
                      Restart{"AfterTheDeviceWasGivenUp", 2500, kHalfSecond / 2}),
    [](const ::testing::TestParamInfo<Restart>& info) { return std::string(info.param.name); });

// With the server gone, pause, continue and stop still answer at once; a take stopped then
// keeps what came before, and the recorder does not go back to the server afterwards.
TEST_F(WineRecording, WhileTheServerIsGonePauseContinueAndStopStillWork) {
    ASSERT_NO_FATAL_FAILURE(recordASecondThenLoseTheServer());
    EXPECT_TRUE(m_recorder->pause());
    EXPECT_TRUE(m_recorder->resume());
    EXPECT_TRUE(m_recorder->stop());
    startServer();
    Sleep(1500); // three retries' worth: a recorder still trying would be back by now
    EXPECT_EQ(m_rig.recordingStreams(), 0) << "the stopped take came back";
    EXPECT_EQ(rampRuns(saved("录音.wav")), expectedRampRuns({{0, 2 * kHalfSecond}}));
}

// A pause in force when the server comes back holds: nothing is opened until continue, and
// what is written meanwhile stays out of the take.
TEST_F(WineRecording, APauseWhileTheServerIsGoneHoldsWhenItComesBack) {
    ASSERT_NO_FATAL_FAILURE(recordASecondThenLoseTheServer());
    EXPECT_TRUE(m_recorder->pause());
    startServer();
    Sleep(1500);
    EXPECT_EQ(m_rig.recordingStreams(), 0) << "opened while paused";
    feed(4 * kHalfSecond, 6 * kHalfSecond); // the runner's own reader takes these
    EXPECT_TRUE(m_recorder->resume());
    ASSERT_TRUE(m_rig.waitForStreams(1)) << "continue opened nothing";
    feed(8 * kHalfSecond, 10 * kHalfSecond);
    EXPECT_TRUE(m_recorder->stop());
    EXPECT_EQ(rampRuns(saved("录音.wav")),
              expectedRampRuns({{0, 2 * kHalfSecond}, {8 * kHalfSecond, 10 * kHalfSecond}}));
}

// A sound system that hangs (the server stopped where it is) holds up Wine's wave functions:
// the user is told within a few seconds that no audio comes, and pause, continue and stop still
// return within a second or two, whatever they manage, so the window never freezes. The take
// keeps what reached the disk before, and once the server runs again the next take records.
TEST_F(WineRecording, ASoundServerThatHangsIsToldAndNeverHoldsUpTheCaller) {
    ASSERT_TRUE(m_recorder->start());
    ASSERT_TRUE(m_rig.waitForStreams(1)) << "no stream on the server";
    feed(0, 2 * kHalfSecond);
    waitForCompleteWav(file(kSpool), 2 * kHalfSecond);
    ASSERT_TRUE(m_rig.freezeServer());
    bool told = false;
    for (int i = 0; i < 300 && !told; ++i) {
        told = m_recorder->deviceSilent();
        Sleep(50);
    }
    EXPECT_TRUE(told) << "the server hangs and nobody told";
    const struct {
        const char* call;
        bool (Recorder::*method)();
        ULONGLONG bound; // ms: the backend's own wait, and room for a busy machine
    } calls[] = {{"pause", &Recorder::pause, 2500},
                 {"continue", &Recorder::resume, 2500},
                 {"stop", &Recorder::stop, 3500}};
    for (const auto& c : calls) {
        const ULONGLONG before = GetTickCount64();
        const bool answered = ((*m_recorder).*c.method)();
        const ULONGLONG took = GetTickCount64() - before;
        std::printf("%s while the server hangs: %s in %llu ms\n", c.call,
                    answered ? "done" : "failed", took);
        EXPECT_LT(took, c.bound) << c.call << " held up the caller";
    }
    ASSERT_TRUE(m_rig.thawServer());
    const auto runs = rampRuns(saved("录音.wav"));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0], (RampRun{0, 2 * kHalfSecond})) << "what was on disk before is kept";

    ASSERT_TRUE(m_recorder->start()) << "the next take";
    ASSERT_TRUE(m_rig.waitForStreams(1)) << "the next take opened nothing";
    feed(4 * kHalfSecond, 6 * kHalfSecond);
    EXPECT_TRUE(m_recorder->stop());
    const auto next = rampRuns(saved("录音.wav"));
    ASSERT_FALSE(next.empty()) << "the next take is empty";
    EXPECT_EQ(next.back().first, static_cast<std::uint16_t>(6 * kHalfSecond - next.back().length))
        << "the next take does not end with the last frame written";
}

// The capture backend alone when the sound system hangs: a call that fails says the device did
// not answer, and the next take, once the server runs again, leaves no failure behind.
class WineCapture : public RigTest {};

TEST_F(WineCapture, ACallTheHungSoundSystemHoldsUpTellsTheDeviceDidNotAnswer) {
    const auto capture = makeCaptureBackend();
    capture->setStallHandler([](bool) {});
    std::atomic<std::size_t> delivered{0};
    const auto sink = [&](const std::uint8_t*, std::size_t size) { delivered += size; };
    ASSERT_TRUE(capture->open(AudioFormat{2, 44100, 16}, sink)) << logText(capture->lastError());
    EXPECT_FALSE(capture->lastError().failed()) << logText(capture->lastError());
    ASSERT_TRUE(m_rig.waitForStreams(1)) << "no stream on the server";
    feed(0, kHalfSecond);
    for (int i = 0; i < 250 && delivered == 0; ++i) {
        Sleep(20);
    }
    ASSERT_GT(delivered, 0u) << "nothing captured before the server hung";
    ASSERT_TRUE(m_rig.freezeServer());

    // The pause waits on the hung system, so it cannot succeed; continue and stop may find the
    // worker still held up, and whatever each returns, its failure agrees with it.
    EXPECT_FALSE(capture->pause());
    EXPECT_EQ(capture->lastError().kind, FailureKind::DeviceNoAnswer)
        << logText(capture->lastError());
    const struct {
        const char* call;
        bool (CaptureBackend::*method)();
    } calls[] = {{"continue", &CaptureBackend::resume}, {"stop", &CaptureBackend::stop}};
    for (const auto& c : calls) {
        const bool answered = ((*capture).*c.method)();
        const Failure failure = capture->lastError();
        EXPECT_EQ(failure.failed(), !answered) << c.call << ": " << logText(failure);
        if (!answered) {
            EXPECT_EQ(failure.kind, FailureKind::DeviceNoAnswer)
                << c.call << ": " << logText(failure);
        }
    }
    ASSERT_TRUE(m_rig.thawServer());

    ASSERT_TRUE(capture->open(AudioFormat{2, 44100, 16}, sink)) << logText(capture->lastError());
    EXPECT_FALSE(capture->lastError().failed()) << logText(capture->lastError());
    EXPECT_TRUE(capture->stop()) << logText(capture->lastError());
    EXPECT_FALSE(capture->lastError().failed()) << logText(capture->lastError());
}

} // namespace
} // namespace dd::test
