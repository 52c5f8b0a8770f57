#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/services/bytes.h"
#include "platform/services/platform_services.h"
#include "platform/services/sound_player.h"
#include "player_monitor.h"
#include "tests/support/playback_sounds.h"
#include "tests/support/private_pulse.h"
#include "tests/support/temp_dir.h"

namespace dd {
namespace {

using namespace std::chrono_literals;
using test::MonitorCapture;
using test::StereoFrame;

// ---- Sounds ----------------------------------------------------------------------------------

using test::countingFrame;
using test::countingSoundWav;
using test::toneWav;

Bytes countingWav(std::size_t frames) {
    return countingSoundWav(frames, MonitorCapture::kRate);
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// Where the whole counting sound of `frames` frames appears in the recording, in order and
// unchanged; -1 when it does not.
long findCountingSound(const std::vector<StereoFrame>& recorded, std::size_t frames) {
    const auto first = std::find(recorded.begin(), recorded.end(), countingFrame(0));
    if (first == recorded.end() || static_cast<std::size_t>(recorded.end() - first) < frames) {
        return -1;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        if (first[static_cast<std::ptrdiff_t>(i)] != countingFrame(i)) {
            // Silence slipped into the sound shows as a run of zero frames where it breaks off.
            const auto breakOff = first + static_cast<std::ptrdiff_t>(i);
            const auto zeros = std::find_if(breakOff, recorded.end(),
                                            [](StereoFrame f) { return f != StereoFrame{}; }) -
                               breakOff;
            ADD_FAILURE() << "frame " << i << " of the counting sound differs, after " << zeros
                          << " zero frames";
            return -1;
        }
    }
    return first - recorded.begin();
}

// ---- The server -----------------------------------------------------------------------------

int threadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

long long milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Waits up to bound for the player's workers to end; how long that took.
std::chrono::steady_clock::duration untilWorkersEnd(SoundPlayer& player,
                                                    std::chrono::steady_clock::duration bound) {
    const auto before = std::chrono::steady_clock::now();
    while (player.activeWorkers() != 0 && std::chrono::steady_clock::now() - before < bound) {
        std::this_thread::sleep_for(5ms);
    }
    return std::chrono::steady_clock::now() - before;
}

// How a sound that was playing ends when its output stops answering or goes: never as one that
// could not be opened.
bool endedPartway(const Failure& why) {
    return why.kind == FailureKind::OutputNoAnswer || why.kind == FailureKind::OutputBroke;
}

// Sounds handed to the player as the program hands them: as WAV files, each in a file of its own
// in a folder that goes when the test ends.
class SoundFiles {
  public:
    std::string write(const Bytes& image) {
        const std::string path = m_dir.file("sound" + std::to_string(m_count++) + ".wav");
        EXPECT_TRUE(writeFile(path, image)) << path;
        return path;
    }

  private:
    test::TempDir m_dir;
    int m_count = 0;
};

// The failures a player's failure handler was given, from its workers' threads. Declared
// before the player, so that it outlives the workers.
class HeardFailures {
  public:
    void listenTo(SoundPlayer& player) {
        player.setFailureHandler([this](const Failure& why) {
            std::lock_guard lock(m_mutex);
            m_reasons.push_back(why);
        });
    }
    std::vector<Failure> reasons() {
        std::lock_guard lock(m_mutex);
        return m_reasons;
    }

  private:
    std::mutex m_mutex;
    std::vector<Failure> m_reasons;
};

// A fresh private server per test. The players live in the test bodies, so every sound has
// stopped before the server does.
class Player : public testing::Test {
  protected:
    void SetUp() override {
        m_server = test::PrivatePulse::start(false);
        ASSERT_NE(m_server, nullptr) << "the private sound server did not start";
        ASSERT_TRUE(speakerWithoutRewinds());
    }

    // When a stream joins, a null sink rewinds what it had rendered ahead and renders it again
    // with the new stream mixed in; its monitor has already passed on some of the first
    // rendering by then, so up to a few hundred milliseconds of the new sound never reach the
    // monitor. Loaded again with rewinds off, "speaker" passes every sample to its monitor.
    // PipeWire never rewinds.
    bool speakerWithoutRewinds() const {
        if (m_server->kind() == test::SoundServerKind::PipeWire) {
            return true;
        }
        std::string output;
        if (!m_server->unplugSpeaker() ||
            m_server->pactl("load-module module-null-sink sink_name=speaker norewinds=1",
                            &output) != 0 ||
            m_server->pactl("set-default-sink speaker", &output) != 0) {
            ADD_FAILURE() << "cannot load the speaker again without rewinds: " << output;
            return false;
        }
        return true;
    }

    std::unique_ptr<MonitorCapture> monitor() {
        std::string error;
        std::unique_ptr<MonitorCapture> capture = MonitorCapture::open(error);
        EXPECT_NE(capture, nullptr) << "cannot record speaker.monitor: " << error;
        return capture;
    }

    // The streams playing into the server: one per sound that holds the device.
    int sinkInputs() const {
        std::string listing;
        if (m_server->pactl("list short sink-inputs", &listing) != 0) {
            ADD_FAILURE() << "pactl failed";
            return -1;
        }
        std::istringstream lines(listing);
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            count += line.empty() ? 0 : 1;
        }
        return count;
    }

    // Whether a sound is heard on the speaker within two seconds: its stream is then set up
    // and playing. (The server lists a stream a little before it is.)
    bool heard() {
        std::unique_ptr<MonitorCapture> capture = monitor();
        for (int i = 0; capture != nullptr && i < 20; ++i) {
            if (test::loudFrames(capture->read(100ms)) > 0) {
                return true;
            }
        }
        return false;
    }

    // Leaves the server taking connections but playing nothing: under PipeWire with no session
    // manager, which links no new stream to the speaker and unlinks those it had linked; under
    // PulseAudio stopped where it is, answering nothing. The server goes on again at the end.
    void stopTheServerPlaying() const {
        if (m_server->kind() == test::SoundServerKind::PipeWire) {
            ASSERT_TRUE(m_server->killSessionManager());
        } else {
            ASSERT_TRUE(m_server->freeze());
        }
    }

    // Polls, since the server learns of a closed stream a moment after the client closes it.
    bool waitForSinkInputs(int n) const {
        for (int i = 0; i < 200; ++i) {
            if (sinkInputs() == n) {
                return true;
            }
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    std::unique_ptr<test::PrivatePulse> m_server;
    SoundFiles m_sounds;
};

// ---- Tests ----------------------------------------------------------------------------------

class PlayerCountingSound : public Player, public testing::WithParamInterface<std::size_t> {};

TEST_P(PlayerCountingSound, EverySampleReachesTheSpeaker) {
    const std::size_t frames = GetParam();
    std::unique_ptr<MonitorCapture> capture = monitor();
    ASSERT_NE(capture, nullptr);
    PlatformServices services;

    ASSERT_FALSE(services.playFile(m_sounds.write(countingWav(frames))).failed());

    const std::vector<StereoFrame> recorded =
        capture->read(std::chrono::milliseconds(1000 * frames / MonitorCapture::kRate) + 1500ms);
    ASSERT_FALSE(recorded.empty());
    EXPECT_GE(findCountingSound(recorded, frames), 0) << "the counting sound did not arrive whole";
    // Nothing but the counting sound and silence: no second start, no stray bytes of the header.
    EXPECT_EQ(test::loudFrames(recorded), frames);
}

// One second; 1.03 s, which ends part way through one of PipeWire's processing cycles (1024 or
// 2048 frames at 44100 Hz), so that its last part must follow the rest with no silence between;
// and a tenth of a second: a sound no longer than what the server buffers ahead.
INSTANTIATE_TEST_SUITE_P(Lengths, PlayerCountingSound, testing::Values(44100u, 45423u, 4410u));

// What happens to the file by name right after the player was given it.
struct FileCase {
    const char* name;
    std::function<void(const std::string& path)> change;
    std::size_t framesHeard; // of the one second of the counting sound in the file
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr std::size_t kFileFrames = 44100;
// Where CutShort cuts the file: past what the player reads with the header (64 KiB), so the cut
// is met by a read of the worker's.
constexpr std::size_t kCutFrames = 25000;

class PlayerFile : public Player, public testing::WithParamInterface<FileCase> {};

TEST_P(PlayerFile, PlaysTheFileAsItWasWhenTheCallReturned) {
    const FileCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.file("录音.wav");
    ASSERT_TRUE(writeFile(path, countingWav(kFileFrames)));
    std::unique_ptr<MonitorCapture> capture = monitor();
    ASSERT_NE(capture, nullptr);
    PlatformServices services;

    ASSERT_FALSE(services.playFile(path).failed());
    // At once, long before the worker has read past the first third of a second.
    c.change(path);

    const std::vector<StereoFrame> recorded = capture->read(2500ms);
    ASSERT_FALSE(recorded.empty());
    EXPECT_GE(findCountingSound(recorded, c.framesHeard), 0)
        << "the counting sound did not arrive whole";
    // Nothing else: not the file that took the name, no header bytes, no second start.
    EXPECT_EQ(test::loudFrames(recorded), c.framesHeard);
    EXPECT_TRUE(waitForSinkInputs(0)) << "the device is held after the sound ended";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PlayerFile,
    testing::Values(
        FileCase{"Untouched", [](const std::string&) {}, kFileFrames},
        FileCase{"DeletedWhilePlaying",
                 [](const std::string& path) { EXPECT_TRUE(std::filesystem::remove(path)); },
                 kFileFrames},
        // As a save replaces it: written beside it, then renamed onto its name.
        FileCase{"ReplacedWhilePlaying",
                 [](const std::string& path) {
                     ASSERT_TRUE(writeFile(path + ".new", toneWav(2, 44100, 16, 1000ms)));
                     std::filesystem::rename(path + ".new", path);
                 },
                 kFileFrames},
        // Cut in place: the sound ends where the samples end, and the device goes.
        FileCase{"CutShortWhilePlaying",
                 [](const std::string& path) {
                     std::filesystem::resize_file(path, 44 + kCutFrames * 4);
                 },
                 kCutFrames}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(Player, StopPlayingWithNothingPlayingHasNoEffect) {
    std::unique_ptr<MonitorCapture> capture = monitor();
    ASSERT_NE(capture, nullptr);
    PlatformServices services;

    services.stopPlaying();
    services.stopPlaying();
    ASSERT_FALSE(services.playFile(m_sounds.write(countingWav(22050))).failed());

    const std::vector<StereoFrame> recorded = capture->read(2000ms);
    EXPECT_GE(findCountingSound(recorded, 22050), 0) << "an earlier stop held back the next sound";
}

TEST_F(Player, StopPlayingSilencesTheSpeaker) {
    PlatformServices services;
    ASSERT_FALSE(services.playFile(m_sounds.write(toneWav(2, 44100, 16, 30000ms))).failed());

    std::this_thread::sleep_for(1000ms);
    {
        std::unique_ptr<MonitorCapture> capture = monitor();
        ASSERT_NE(capture, nullptr);
        const std::vector<StereoFrame> playing = capture->read(500ms);
        EXPECT_GT(test::loudFrames(playing), playing.size() / 2) << "not playing before the stop";
    }

    services.stopPlaying();
    ASSERT_TRUE(waitForSinkInputs(0)) << "the sound kept its stream after the stop";
    std::unique_ptr<MonitorCapture> capture = monitor();
    ASSERT_NE(capture, nullptr);
    const std::vector<StereoFrame> after = capture->read(500ms);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(test::loudFrames(after), 0u) << "still sounding after the stop";
}

TEST_F(Player, StopAllAndWaitReturnsWithNoWorkerLeft) {
    SoundPlayer player;
    // A thread started and joined before the count: a thread sanitizer starts its own
    // background thread with the process's first new thread and keeps it to the end, which
    // would otherwise be counted as one the player left behind.
    std::thread([] {}).join();
    // A joined thread still counts for a moment while the kernel finishes its exit.
    int threadsBefore = threadsOfThisProcess();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(10ms);
        const int now = threadsOfThisProcess();
        if (now == threadsBefore) {
            break;
        }
        threadsBefore = now;
    }
    ASSERT_GT(threadsBefore, 0);
    // Long enough to be playing still when the stop comes.
    const std::string sound = m_sounds.write(toneWav(2, 44100, 16, 30000ms));
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(player.playFile(sound).failed());
    }
    ASSERT_TRUE(waitForSinkInputs(3)) << "three sounds should play side by side";
    EXPECT_EQ(player.activeWorkers(), 3u);

    player.stopAllAndWait();

    EXPECT_EQ(player.activeWorkers(), 0u);
    // The workers, and the connection threads of the sound library beneath them, are joined by
    // the time it returns: nothing is left to run after the process ends. A joined thread may
    // still be counted for a moment while the kernel finishes its exit (seen once in CI: 2 for
    // 1 right after the return), as above; one left running is counted for good.
    int threadsAfter = threadsOfThisProcess();
    for (int i = 0; i < 100 && threadsAfter != threadsBefore; ++i) {
        std::this_thread::sleep_for(10ms);
        threadsAfter = threadsOfThisProcess();
    }
    EXPECT_EQ(threadsAfter, threadsBefore);
    EXPECT_TRUE(waitForSinkInputs(0));
}

TEST_F(Player, ASoundThatEndsReleasesTheDeviceAndItsWorker) {
    SoundPlayer player;
    ASSERT_FALSE(player.playFile(m_sounds.write(toneWav(2, 44100, 16, 300ms))).failed());
    EXPECT_TRUE(waitForSinkInputs(0)) << "the device is held after the sound ended";
    untilWorkersEnd(player, 5s);
    EXPECT_EQ(player.activeWorkers(), 0u);
}

struct FormatCase {
    int channels;
    int rate;
    int bits;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.channels << " channels, " << c.rate << " Hz, " << c.bits << " bits";
}

class PlayerFormat : public Player, public testing::WithParamInterface<FormatCase> {};

TEST_P(PlayerFormat, EveryRecordingFormatIsHeard) {
    const FormatCase& c = GetParam();
    std::unique_ptr<MonitorCapture> capture = monitor();
    ASSERT_NE(capture, nullptr);
    PlatformServices services;
    ASSERT_FALSE(
        services.playFile(m_sounds.write(toneWav(c.channels, c.rate, c.bits, 500ms))).failed());

    const std::vector<StereoFrame> recorded = capture->read(1500ms);
    // About a third of the recording holds the half-second tone.
    EXPECT_GT(test::loudFrames(recorded), recorded.size() / 5);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayerFormat,
                         testing::Values(FormatCase{1, 8000, 8}, FormatCase{2, 11025, 8},
                                         FormatCase{1, 22050, 16}, FormatCase{2, 44100, 16}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             return std::to_string(info.param.channels) + "ch" +
                                    std::to_string(info.param.rate) + "Hz" +
                                    std::to_string(info.param.bits) + "bit";
                         });

// ---- A server that stops playing ------------------------------------------------------------

// Sounds started while the server takes connections but plays nothing. The server goes on again
// when the test ends.
class PlayerStuckServer : public Player {
  protected:
    void SetUp() override {
        Player::SetUp();
        if (!HasFatalFailure()) {
            stopTheServerPlaying();
        }
    }
};

// How the player is told to stop; returns once the player is done.
struct ConnectingStopCase {
    const char* name;
    std::function<void(std::unique_ptr<SoundPlayer>& player)> stop;
};

void PrintTo(const ConnectingStopCase& c, std::ostream* out) {
    *out << c.name;
}

class PlayerStopWhileConnecting : public PlayerStuckServer,
                                  public testing::WithParamInterface<ConnectingStopCase> {};

TEST_P(PlayerStopWhileConnecting, EndsTheWorkerAtOnce) {
    HeardFailures failures;
    auto player = std::make_unique<SoundPlayer>();
    failures.listenTo(*player);
    ASSERT_FALSE(player->playFile(m_sounds.write(toneWav(2, 44100, 16, 500ms))).failed());
    // By now the worker is waiting for the server.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(player->activeWorkers(), 1u) << "the worker did not wait for the server";

    const auto before = std::chrono::steady_clock::now();
    GetParam().stop(player);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 1s) << "the stop took " << milliseconds(took) << " ms";
    EXPECT_TRUE(failures.reasons().empty()) << "a stop is no failure to tell the user of";
}

INSTANTIATE_TEST_SUITE_P(Stops, PlayerStopWhileConnecting,
                         testing::Values(
                             // As the program closes: the player goes, and waits for its workers.
                             ConnectingStopCase{
                                 "PlayerDestroyed",
                                 [](std::unique_ptr<SoundPlayer>& player) { player.reset(); }},
                             // Told to stop without waiting: the worker ends by itself.
                             ConnectingStopCase{"StopAllThenTheWorkerEnds",
                                                [](std::unique_ptr<SoundPlayer>& player) {
                                                    player->stopAll();
                                                    untilWorkersEnd(*player, 40s);
                                                }}),
                         [](const testing::TestParamInfo<ConnectingStopCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PlayerStuckServer, ASoundThatCannotStartEndsItsWorkerAndSaysWhy) {
    SoundPlayer player;
    testing::internal::CaptureStderr();
    const auto before = std::chrono::steady_clock::now();
    ASSERT_FALSE(player.playFile(m_sounds.write(toneWav(2, 44100, 16, 500ms))).failed());
    untilWorkersEnd(player, 40s);
    const auto took = std::chrono::steady_clock::now() - before;
    const std::string said = testing::internal::GetCapturedStderr();
    // A few seconds for the server to answer, not the sound library's half a minute.
    EXPECT_LT(took, 6s) << "the worker ended after " << milliseconds(took) << " ms";
    EXPECT_NE(said.find("playback: no sound output: "), std::string::npos) << said;
}

TEST_F(Player, ASoundTheServerStopsPlayingEndsItsWorkerAndSaysWhy) {
    HeardFailures failures;
    SoundPlayer player;
    failures.listenTo(player);
    ASSERT_FALSE(player.playFile(m_sounds.write(toneWav(2, 44100, 16, 30000ms))).failed());
    ASSERT_TRUE(heard()) << "the sound did not start";
    testing::internal::CaptureStderr();
    stopTheServerPlaying();
    const auto took = untilWorkersEnd(player, 40s);
    // A worker left waiting would otherwise hold up the player's end below.
    m_server->thaw();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_LT(took, 6s) << "the worker ended after " << milliseconds(took) << " ms";
    EXPECT_NE(said.find("playback: the sound output failed: "), std::string::npos) << said;
    // The owner hears of it too, once, as a sound that broke off or a device that stopped
    // answering (never as one that could not be opened), and the log has the same detail.
    const std::vector<Failure> reasons = failures.reasons();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_TRUE(endedPartway(reasons[0])) << logText(reasons[0]);
    EXPECT_NE(said.find(logText(reasons[0])), std::string::npos) << said;
}

// The output a sound plays on goes away (the only one, unplugged): the sound ends and its owner
// hears why, instead of its seeming to play on to nothing.
TEST_F(Player, ASoundWhoseOutputGoesAwayEndsAndSaysWhy) {
    HeardFailures failures;
    SoundPlayer player;
    failures.listenTo(player);
    ASSERT_FALSE(player.playFile(m_sounds.write(toneWav(2, 44100, 16, 30000ms))).failed());
    ASSERT_TRUE(heard()) << "the sound did not start";
    ASSERT_TRUE(m_server->unplugSpeaker());
    const auto took = untilWorkersEnd(player, 15s);
    std::printf("the worker ended %lld ms after the output went\n", milliseconds(took));
    EXPECT_EQ(player.activeWorkers(), 0u) << "the sound went on playing to nothing";
    const std::vector<Failure> reasons = failures.reasons();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_TRUE(endedPartway(reasons[0])) << logText(reasons[0]);
}

TEST_F(Player, ThePlayerGoesAtOnceWhenTheServerHangsMidSound) {
    auto player = std::make_unique<SoundPlayer>();
    ASSERT_FALSE(player->playFile(m_sounds.write(toneWav(2, 44100, 16, 30000ms))).failed());
    ASSERT_TRUE(heard()) << "the sound did not start";
    // The server stops answering: the worker is left waiting for room for its next write.
    ASSERT_TRUE(m_server->freeze());
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(player->activeWorkers(), 1u);

    // Destroyed on another thread, so that a player that waits for the server is let go by
    // the thaw below and the test still ends.
    auto destroyed = std::async(std::launch::async, [&player] { player.reset(); });
    const bool prompt = destroyed.wait_for(1s) == std::future_status::ready;
    ASSERT_TRUE(m_server->thaw());
    destroyed.wait();
    EXPECT_TRUE(prompt) << "the player waited for the server";
}

TEST(PlayerWithoutServer, PlaysNothingAndEndsItsWorker) {
    test::usePulseServerThatDoesNotExist();
    SoundFiles sounds;
    HeardFailures failures;
    SoundPlayer player;
    failures.listenTo(player);
    // The device is opened by the worker, so the call still succeeds; the worker then finds no
    // server, ends by itself and says why to the owner.
    EXPECT_FALSE(player.playFile(sounds.write(toneWav(2, 44100, 16, 300ms))).failed());
    untilWorkersEnd(player, 5s);
    EXPECT_EQ(player.activeWorkers(), 0u);
    // No output, with the sound library's own words for why.
    const std::vector<Failure> reasons = failures.reasons();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].kind, FailureKind::OutputUnavailable) << logText(reasons[0]);
    EXPECT_FALSE(reasons[0].reason.empty()) << logText(reasons[0]);
    EXPECT_TRUE(player.playFile(sounds.write(Bytes{})).failed());
}

} // namespace
} // namespace dd
