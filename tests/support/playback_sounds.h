// The sounds the player tests play, on Linux and under Wine: WAV images made by the program's own
// writer (platform/common/wav.h), and the frames a recording of the speaker is compared with.
// Pure functions: any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dd::test {

// One frame of 16-bit stereo, as the speaker's monitor is recorded.
struct StereoFrame {
    std::int16_t left = 0;
    std::int16_t right = 0;
    bool operator==(const StereoFrame&) const = default;
};

// Frames that are not exactly zero: the null sink's monitor is exactly zero with nothing playing.
std::size_t loudFrames(const std::vector<StereoFrame>& frames);

// The counting sound: frame i holds i + 1 on the left and its negation on the right. Never
// silent, so that a recording can be searched for its first frame and silence slipped into it
// shows (the recording tests' ramp starts with a silent frame 0), and never repeating within
// 65535 frames.
StereoFrame countingFrame(std::size_t i);
// The counting sound's first `frames` frames as a WAV file at `rate` frames per second.
std::vector<std::uint8_t> countingSoundWav(std::size_t frames, int rate);

// A 440 Hz tone at half scale in any of the recorder's formats, as a WAV file.
std::vector<std::uint8_t> toneWav(int channels, int rate, int bits,
                                  std::chrono::milliseconds length);

// A WAV file as the recorder writes it: its 44-byte header, then the samples.
std::vector<std::uint8_t> wavImage(int channels, int rate, int bits,
                                   const std::vector<std::uint8_t>& samples);

} // namespace dd::test
