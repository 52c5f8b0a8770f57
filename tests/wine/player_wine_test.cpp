// The sound player with its waveOut backend, under Wine, against the runner's private
// PulseAudio server: what reaches the null sink "speaker" is recorded on the Linux side from its
// monitor and compared with what was played.
#include "platform/services/bytes.h"
#include "platform/services/platform_services.h"
#include "platform/services/sound_player.h"
#include "tests/support/playback_sounds.h"
#include "tests/wine/wine_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dd {
namespace {

using namespace std::chrono_literals;
using test::MonitorRecording;
using test::ServerStatus;
using test::StereoFrame;

using test::countingFrame;
using test::toneWav;

Bytes countingWav(std::size_t frames) {
    return test::countingSoundWav(frames, MonitorRecording::kRate);
}

// Whether the sounding part of the recording (silence left out) is exactly the counting sound
// of `frames` frames: every sample arrived, once, unchanged and in order. Under Wine the speaker
// may run dry for a moment when Wine's own sound thread is late on a busy machine; the server then
// plays silence and goes on where it was, so silence between samples is no fault of the player (how
// often it happened is noted in the test's output), but a sample lost, doubled or changed is.
bool soundsLikeTheCountingSound(const std::vector<StereoFrame>& recorded, std::size_t frames) {
    std::size_t next = 0;
    std::size_t gaps = 0;
    std::size_t firstGap = 0;
    bool silent = false;
    for (const StereoFrame& frame : recorded) {
        if (frame == StereoFrame{}) {
            silent = true;
            continue;
        }
        if (next >= frames || frame != countingFrame(next)) {
            ADD_FAILURE() << "after " << next << " frames of the counting sound came " << frame.left
                          << ", " << frame.right << " instead of frame " << next;
            return false;
        }
        if (silent && next > 0 && gaps++ == 0) {
            firstGap = next;
        }
        silent = false;
        ++next;
    }
    testing::Test::RecordProperty("silent_gaps_within_the_sound", static_cast<int>(gaps));
    if (gaps > 0) {
        std::printf(
            "note: the speaker ran dry %zu times within the sound, first before frame %zu\n", gaps,
            firstGap);
    }
    EXPECT_EQ(next, frames) << "the end of the counting sound never arrived";
    return next == frames;
}

// Polls, since a worker ends a moment after its sound does.
bool waitForWorkers(SoundPlayer& player, std::size_t n) {
    for (int i = 0; i < 200 && player.activeWorkers() != n; ++i) {
        std::this_thread::sleep_for(25ms);
    }
    return player.activeWorkers() == n;
}

// Sounds are handed to the player as the program hands them: as WAV files, each in a file of
// its own in the runner's folder.
std::string soundFile(const Bytes& image) {
    static int made = 0;
    const std::string path = test::runFolder() + "\\声音 " + std::to_string(++made) + ".wav";
    EXPECT_TRUE(test::writeText(path, std::string(image.begin(), image.end()))) << path;
    return path;
}

class WinePlayer : public testing::Test {
  protected:
    void SetUp() override {
        m_monitor = std::make_unique<MonitorRecording>();
        ASSERT_TRUE(m_monitor->isOpen());
    }

    std::unique_ptr<MonitorRecording> m_monitor;
};

class WinePlayerCountingSound : public WinePlayer,
                                public testing::WithParamInterface<std::size_t> {};

TEST_P(WinePlayerCountingSound, EverySampleReachesTheSpeaker) {
    const std::size_t frames = GetParam();
    PlatformServices services;
    services.stopPlaying(); // with nothing playing: no effect on what follows

    ASSERT_FALSE(services.playFile(soundFile(countingWav(frames))).failed());

    const std::vector<StereoFrame> recorded = m_monitor->read(
        std::chrono::milliseconds(1000 * frames / MonitorRecording::kRate) + 2000ms);
    ASSERT_FALSE(recorded.empty());
    // Nothing but the counting sound and silence: no second start, no stray bytes of the header.
    EXPECT_TRUE(soundsLikeTheCountingSound(recorded, frames));
}

// One second, and a tenth of one: a sound shorter than what the device queues ahead.
INSTANTIATE_TEST_SUITE_P(Lengths, WinePlayerCountingSound, testing::Values(44100u, 4410u));

TEST_F(WinePlayer, StopPlayingSilencesTheSpeakerAndReleasesTheDevice) {
    PlatformServices services;
    ASSERT_FALSE(services.playFile(soundFile(toneWav(2, 44100, 16, 30000ms))).failed());

    std::this_thread::sleep_for(1000ms);
    MonitorRecording playing;
    const std::vector<StereoFrame> before = playing.read(500ms);
    EXPECT_GT(test::loudFrames(before), before.size() / 2) << "not playing before the stop";
    EXPECT_EQ(ServerStatus::count("sink-inputs"), 1);

    services.stopPlaying();
    ASSERT_TRUE(ServerStatus::waitFor("sink-inputs", 0)) << "the sound kept its device";
    MonitorRecording stopped;
    const std::vector<StereoFrame> after = stopped.read(500ms);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(test::loudFrames(after), 0u) << "still sounding after the stop";
}

TEST_F(WinePlayer, ASoundThatEndsReleasesTheDeviceAndItsWorker) {
    SoundPlayer player;
    // Long enough to be seen: the runner rewrites the stream counts a while after each change,
    // and on a busy machine a half-second sound came and went before it looked.
    ASSERT_FALSE(player.playFile(soundFile(toneWav(2, 44100, 16, 2000ms))).failed());
    EXPECT_TRUE(ServerStatus::waitFor("sink-inputs", 1)) << "the sound never took the device";
    EXPECT_TRUE(ServerStatus::waitFor("sink-inputs", 0)) << "the device is held after the end";
    EXPECT_TRUE(waitForWorkers(player, 0));
}

TEST_F(WinePlayer, StopAllAndWaitReturnsWithNoWorkerLeft) {
    SoundPlayer player;
    // Long enough to be playing still when the stop comes.
    const std::string sound = soundFile(toneWav(2, 44100, 16, 30000ms));
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(player.playFile(sound).failed());
    }
    ASSERT_TRUE(ServerStatus::waitFor("sink-inputs", 3)) << "three sounds play side by side";
    EXPECT_EQ(player.activeWorkers(), 3u);

    player.stopAllAndWait();

    EXPECT_EQ(player.activeWorkers(), 0u);
    EXPECT_TRUE(ServerStatus::waitFor("sink-inputs", 0));
}

struct FormatCase {
    int channels;
    int rate;
    int bits;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.channels << " channels, " << c.rate << " Hz, " << c.bits << " bits";
}

class WinePlayerFormat : public WinePlayer, public testing::WithParamInterface<FormatCase> {};

TEST_P(WinePlayerFormat, EveryRecordingFormatIsHeard) {
    const FormatCase& c = GetParam();
    PlatformServices services;
    ASSERT_FALSE(services.playFile(soundFile(toneWav(c.channels, c.rate, c.bits, 500ms))).failed());

    const std::vector<StereoFrame> recorded = m_monitor->read(1500ms);
    // About a third of the recording holds the half-second tone.
    EXPECT_GT(test::loudFrames(recorded), recorded.size() / 5);
}

INSTANTIATE_TEST_SUITE_P(Formats, WinePlayerFormat,
                         testing::Values(FormatCase{1, 8000, 8}, FormatCase{2, 11025, 8},
                                         FormatCase{1, 22050, 16}, FormatCase{2, 44100, 16}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             return std::to_string(info.param.channels) + "ch" +
                                    std::to_string(info.param.rate) + "Hz" +
                                    std::to_string(info.param.bits) + "bit";
                         });

} // namespace
} // namespace dd
