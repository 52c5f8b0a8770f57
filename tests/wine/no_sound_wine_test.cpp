// The recorder and the player under Wine with no sound server at all: the runner starts this
// program with PULSE_SERVER naming a socket that does not exist, so Wine finds no audio device.
// Recording must fail at start and playing must stay silent, and neither may hang or crash.
#include "platform/recorder/capture.h"
#include "platform/recorder/sound_recorder.h"
#include "platform/services/bytes.h"
#include "platform/services/sound_player.h"
#include "tests/support/playback_sounds.h"
#include "tests/wine/wine_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace dd {
namespace {

using namespace std::chrono_literals;

TEST(WithoutSoundServer, StartFailsAndLeavesAnEmptyRecording) {
    const std::string run = test::runFolder();
    ASSERT_FALSE(run.empty());
    const std::string folder = run + "\\测试 é ü ß ☃\\no sound";
    ASSERT_TRUE(test::makeFolder(folder));

    SoundRecorder recorder(folder + "\\录音.wav.part", makeCaptureBackend());
    ASSERT_TRUE(recorder.setFormat(2, 44100, 16));
    EXPECT_FALSE(recorder.start());
    // Pause, continue and stop have no device to act on.
    EXPECT_TRUE(recorder.pause());
    EXPECT_TRUE(recorder.resume());
    EXPECT_TRUE(recorder.stop());

    EXPECT_TRUE(recorder.save(folder + "\\录音.wav", IfExists::Replace));
    const auto bytes = test::readBytes(folder + "\\录音.wav");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 44u) << "a header with no samples";
}

// The capture backend itself hands up why the start failed: the device cannot be opened, in the
// system's words; a stop with nothing open then succeeds and clears it.
TEST(WithoutSoundServer, CaptureOpenTellsTheDeviceUnavailableWithTheSystemsReason) {
    const auto capture = makeCaptureBackend();
    capture->setStallHandler([](bool) {});
    std::size_t delivered = 0;
    EXPECT_FALSE(capture->open(AudioFormat{2, 44100, 16},
                               [&](const std::uint8_t*, std::size_t size) { delivered += size; }));
    const Failure failure = capture->lastError();
    EXPECT_EQ(failure.kind, FailureKind::DeviceUnavailable) << logText(failure);
    EXPECT_FALSE(failure.reason.empty()) << logText(failure);
    EXPECT_EQ(delivered, 0u);

    EXPECT_TRUE(capture->stop());
    EXPECT_FALSE(capture->lastError().failed()) << logText(capture->lastError());
}

TEST(WithoutSoundServer, PlayerStartsAWorkerThatFindsNoDeviceAndEnds) {
    SoundPlayer player;
    // The device is opened by the worker, so the call still succeeds; the worker then finds no
    // device and ends by itself.
    const Bytes sound = test::wavImage(2, 44100, 16, {1, 2, 3, 4});
    const std::string folder = test::runFolder();
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "\\声音.wav";
    const std::string empty = folder + "\\空.wav";
    ASSERT_TRUE(test::writeText(file, std::string(sound.begin(), sound.end())));
    ASSERT_TRUE(test::writeText(empty, ""));
    EXPECT_FALSE(player.playFile(file).failed());
    for (int i = 0; i < 200 && player.activeWorkers() != 0; ++i) {
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(player.activeWorkers(), 0u);
    EXPECT_TRUE(player.playFile(empty).failed());
}

} // namespace
} // namespace dd
