// The recording device going away mid-take, against a private PulseAudio server fed the ramp:
// its module unloaded, or the whole server killed. Nothing captured is lost, nothing hangs, a
// stop while it is gone saves what there is, and when a default source is back the take goes
// on in the same recording.
#include "platform/recorder/capture.h"
#include "platform/recorder/sound_recorder.h"
#include "tests/support/private_pulse.h"
#include "tests/support/ramp.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dd {
namespace {

constexpr std::uint64_t kSecond = 44100; // frames of the ramp

struct Outage {
    const char* name;
    bool (*takeAway)(test::PrivatePulse& pulse);
    bool (*bringBack)(test::PrivatePulse& pulse);
    bool comesBack;       // otherwise the take is stopped while the device is gone
    bool pausedWhileGone; // paused meanwhile: the new stream must start paused
};

void PrintTo(const Outage& outage, std::ostream* out) {
    *out << outage.name;
}

bool unloadRamp(test::PrivatePulse& pulse) {
    return pulse.pactl("unload-module module-pipe-source") == 0;
}

bool reloadRamp(test::PrivatePulse& pulse) {
    return pulse.pactl("load-module module-pipe-source source_name=ramp file=" + pulse.fifoPath() +
                       " format=s16le rate=44100 channels=2") == 0 &&
           pulse.setDefaultSource("ramp");
}

bool killServer(test::PrivatePulse& pulse) {
    return pulse.kill();
}

bool restartServer(test::PrivatePulse& pulse) {
    return pulse.restart(); // same address, the ramp its default source from the start
}

class LostDevice : public ::testing::TestWithParam<Outage> {
  protected:
    void SetUp() override {
        m_pulse = test::PrivatePulse::start(test::PulseOptions{true, "ramp"});
        ASSERT_TRUE(m_pulse);
        // With nothing else to fall back on, the take must wait for the ramp to come back.
        ASSERT_EQ(m_pulse->pactl("unload-module module-sine-source"), 0);
        ASSERT_EQ(m_pulse->pactl("unload-module module-null-sink"), 0);
        m_recorder =
            std::make_unique<SoundRecorder>(m_dir.file("录音.wav.part"), makeCaptureBackend());
        ASSERT_TRUE(m_recorder->setFormat(2, 44100, 16));
    }

    // Writes frames [from, to) into the pipe source now loaded and returns once it has read
    // them. A fresh writer each time: an unloaded pipe source takes its FIFO with it.
    void feed(std::uint64_t from, std::uint64_t to) {
        test::RampWriter ramp(m_pulse->fifoPath());
        ASSERT_TRUE(ramp.isOpen());
        ASSERT_TRUE(ramp.write(from, to)) << "the pipe source stopped reading";
        ASSERT_TRUE(ramp.waitUntilConsumed()) << "the pipe source stopped reading";
    }

    test::TempDir m_dir;
    std::unique_ptr<test::PrivatePulse> m_pulse;
    std::unique_ptr<SoundRecorder> m_recorder;
};

TEST_P(LostDevice, KeepsWhatWasCapturedAndGoesOnWhenTheDeviceIsBack) {
    const Outage outage = GetParam();
    const std::string spool = m_dir.file("录音.wav.part");
    ASSERT_TRUE(m_recorder->start());
    feed(0, kSecond);
    // The server drops what it holds for a stream whose device goes: wait until the first
    // second has reached the spool, so the outage cannot take it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto wav = test::readWav(spool);
        if (wav && wav->dataSize >= kSecond * 4) {
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first second never arrived";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    ASSERT_TRUE(outage.takeAway(*m_pulse));
    // Long enough for at least one attempt to reconnect to fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    std::vector<test::RampRun> expected = test::expectedRampRuns({{0, kSecond}});
    std::unique_ptr<test::Subprocess> reader;
    if (outage.pausedWhileGone) {
        EXPECT_TRUE(m_recorder->pause());
    }
    if (outage.comesBack) {
        ASSERT_TRUE(outage.bringBack(*m_pulse));
        ASSERT_TRUE(m_pulse->waitForSourceOutputs(1)) << "the recorder did not reconnect";
        if (outage.pausedWhileGone) {
            // A second reader keeps the pipe source reading while the recorder is paused, so
            // what is written now would reach a stream that is not paused.
            reader = test::Subprocess::start({"parecord", "-d", "ramp", "--raw", "/dev/null"});
            ASSERT_TRUE(reader);
            ASSERT_TRUE(m_pulse->waitForSourceOutputs(2));
            feed(2 * kSecond, 3 * kSecond); // only the second reader takes these
            EXPECT_TRUE(m_recorder->resume());
            feed(4 * kSecond, 5 * kSecond);
            expected = test::expectedRampRuns({{0, kSecond}, {4 * kSecond, 5 * kSecond}});
        } else {
            feed(2 * kSecond, 3 * kSecond);
            expected = test::expectedRampRuns({{0, kSecond}, {2 * kSecond, 3 * kSecond}});
        }
    }
    m_recorder->stop();
    ASSERT_TRUE(m_recorder->save(m_dir.file("take.wav"), IfExists::Replace))
        << logText(m_recorder->lastError());
    const auto wav = test::readWav(m_dir.file("take.wav"));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->dataSize + 44u, wav->fileSize);
    EXPECT_EQ(test::rampRuns(wav->samples), expected);
    EXPECT_EQ(test::rampFramesWithUnequalChannels(wav->samples), 0u);
    EXPECT_EQ(m_recorder->droppedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, LostDevice,
    ::testing::Values(Outage{"SourceUnloadedAndReloaded", unloadRamp, reloadRamp, true, false},
                      Outage{"SourceUnloadedThenStopped", unloadRamp, reloadRamp, false, false},
                      Outage{"SourceUnloadedWhilePausedAndReloaded", unloadRamp, reloadRamp, true,
                             true},
                      Outage{"ServerKilledAndRestarted", killServer, restartServer, true, false},
                      Outage{"ServerKilledThenStopped", killServer, restartServer, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that dies takes with it what it held for the recorder and had not handed over yet;
// the recorder asks for it often enough that this is a quarter of a second at most. A pause
// first takes in everything captured before it, so a death during the pause loses nothing.
struct Death {
    const char* name;
    bool pausedFirst;
};

class ServerDeath : public LostDevice {};

TEST_F(ServerDeath, LosesAtMostAQuarterSecondAndNothingFromBeforeAPause) {
    for (const Death death : {Death{"WhileRecording", false}, Death{"WhilePaused", true}}) {
        SCOPED_TRACE(death.name);
        ASSERT_TRUE(m_recorder->start());
        std::int64_t unread = 0;
        {
            test::RampWriter ramp(m_pulse->fifoPath());
            ASSERT_TRUE(ramp.isOpen());
            ASSERT_TRUE(ramp.writePaced(0, 2 * kSecond));
            if (death.pausedFirst) {
                // Everything written is in the server's hands before the pause.
                ASSERT_TRUE(ramp.waitUntilConsumed());
                ASSERT_TRUE(m_recorder->pause());
            }
            ASSERT_TRUE(m_pulse->kill());
            // Never read by the server, so never captured: it dies in the FIFO. (Asked after the
            // kill: until then the server goes on reading.)
            unread = ramp.pendingFrames();
            ASSERT_GE(unread, 0);
        }
        ASSERT_TRUE(m_pulse->restart());
        ASSERT_TRUE(m_pulse->waitForSourceOutputs(1)) << "the recorder did not reconnect";
        if (death.pausedFirst) {
            ASSERT_TRUE(m_recorder->resume());
        }
        feed(3 * kSecond, 4 * kSecond);
        EXPECT_TRUE(m_recorder->stop());
        ASSERT_TRUE(m_recorder->save(m_dir.file("take.wav"), IfExists::Replace))
            << logText(m_recorder->lastError());
        const auto wav = test::readWav(m_dir.file("take.wav"));
        ASSERT_TRUE(wav);
        const auto runs = test::rampRuns(wav->samples);
        ASSERT_EQ(runs.size(), 2u) << "the ramp up to the death, then after the restart";
        EXPECT_EQ(runs[0].first, 0u);
        EXPECT_EQ(runs[1], test::expectedRampRuns({{3 * kSecond, 4 * kSecond}})[0]);
        const auto captured = static_cast<std::uint64_t>(2 * kSecond - unread);
        ASSERT_LE(runs[0].length, captured);
        const double lost = static_cast<double>(captured - runs[0].length) / kSecond;
        std::printf("seconds lost when the server died %s: %.3f\n", death.name, lost);
        RecordProperty(std::string("seconds_lost_") + death.name, std::to_string(lost));
        if (death.pausedFirst) {
            EXPECT_EQ(runs[0].length, captured) << "captured before the pause, lost in it";
        } else {
            EXPECT_LE(lost, 0.25);
        }
        ASSERT_TRUE(m_recorder->start()) << "the next take";
        m_recorder->stop();
    }
}

// A sound system that holds capture still without ending it: PipeWire's session manager gone
// (the stream loses its link and sits corked), or a source suspended under PulseAudio. The
// recorder notices within a few seconds and says so, keeps trying, and goes on into the same
// recording once audio comes; a stop meanwhile does not wait for audio that cannot come.
struct Hold {
    const char* name;
    bool (*hold)(test::PrivatePulse& pulse);
    bool (*release)(test::PrivatePulse& pulse);
    bool recovers; // the ramp is read again after the release
};

TEST_F(ServerDeath, ASoundSystemThatHoldsCaptureStillIsToldAndLeftBehind) {
    const Hold hold =
        m_pulse->kind() == test::SoundServerKind::PipeWire
            // A session manager restarted here (wireplumber 0.4.13) links no stream of a client
            // that made one while it was away, whatever the recorder tries; the user is told.
            ? Hold{"SessionManagerKilledAndRestarted",
                   [](test::PrivatePulse& pulse) { return pulse.killSessionManager(); },
                   [](test::PrivatePulse& pulse) { return pulse.startSessionManager(); }, false}
            : Hold{"SourceSuspendedAndResumed",
                   [](test::PrivatePulse& pulse) {
                       return pulse.pactl("suspend-source ramp 1") == 0;
                   },
                   [](test::PrivatePulse& pulse) {
                       return pulse.pactl("suspend-source ramp 0") == 0;
                   },
                   true};
    SCOPED_TRACE(hold.name);
    std::atomic<int> news{0};
    m_recorder->setNotifier([&news] { news.fetch_add(1); });
    ASSERT_TRUE(m_recorder->start());
    feed(0, kSecond);
    ASSERT_TRUE(hold.hold(*m_pulse));
    const auto until = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    };
    ASSERT_TRUE(until([this] { return m_recorder->deviceSilent(); }))
        << "capture held still and nobody told";
    EXPECT_GE(news.load(), 1);

    ASSERT_TRUE(hold.release(*m_pulse));
    if (hold.recovers) {
        feed(2 * kSecond, 3 * kSecond); // returns once the source is read again
        EXPECT_TRUE(until([this] { return !m_recorder->deviceSilent(); })) << "audio came again";
    }
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_recorder->stop());
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1))
        << "the stop waited for audio";
    ASSERT_TRUE(m_recorder->save(m_dir.file("take.wav"), IfExists::Replace))
        << logText(m_recorder->lastError());
    const auto wav = test::readWav(m_dir.file("take.wav"));
    ASSERT_TRUE(wav);
    EXPECT_EQ(test::rampRuns(wav->samples),
              hold.recovers ? test::expectedRampRuns({{0, kSecond}, {2 * kSecond, 3 * kSecond}})
                            : test::expectedRampRuns({{0, kSecond}}));
}

// A server that hangs (stopped where it is, as a frozen process) answers nothing: not the
// audio, not a question about the stream. The recorder tells the user within a few seconds
// instead of claiming to record, a stop meanwhile does not wait for it, and once the server runs
// again the take goes on into the same recording.
TEST_F(ServerDeath, AFrozenServerIsToldWithinSecondsAndTheTakeGoesOnOnceItRuns) {
    std::atomic<int> news{0};
    m_recorder->setNotifier([&news] { news.fetch_add(1); });
    ASSERT_TRUE(m_recorder->start());
    feed(0, kSecond);
    ASSERT_TRUE(m_pulse->freeze());
    const auto until = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    };
    const bool told = until([this] { return m_recorder->deviceSilent(); });
    ASSERT_TRUE(m_pulse->thaw());
    ASSERT_TRUE(told) << "the server hung and nobody told";
    EXPECT_GE(news.load(), 1);

    ASSERT_TRUE(m_pulse->waitForSourceOutputs(1)) << "the recorder did not reconnect";
    feed(2 * kSecond, 3 * kSecond);
    EXPECT_TRUE(until([this] { return !m_recorder->deviceSilent(); })) << "audio came again";
    EXPECT_TRUE(m_recorder->stop());
    ASSERT_TRUE(m_recorder->save(m_dir.file("take.wav"), IfExists::Replace))
        << logText(m_recorder->lastError());
    const auto wav = test::readWav(m_dir.file("take.wav"));
    ASSERT_TRUE(wav);
    // What the server held for the recorder when it froze went with the connection the
    // recorder gave up on; everything after it came.
    const auto runs = test::rampRuns(wav->samples);
    ASSERT_EQ(runs.size(), 2u) << "the ramp before the freeze, then after it";
    EXPECT_EQ(runs[0].first, 0u);
    EXPECT_LE(runs[0].length, static_cast<std::uint64_t>(kSecond));
    EXPECT_EQ(runs[1], test::expectedRampRuns({{2 * kSecond, 3 * kSecond}})[0]);
}

} // namespace
} // namespace dd
