/*
 * Builds the WAV files the player tests play and counts the non-silent frames of a recording. The
 * counting sound and the 440 Hz tone are first encoded as raw little-endian sample bytes, then
 * wavImage puts the program's own WAV header in front of them. All functions are pure.
 */
#include "tests/support/playback_sounds.h"

#include "platform/common/audio_format.h"
#include "platform/common/wav.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dd::test {
namespace {

// Low byte first, as WAV stores 16-bit samples: 0x1234 is pushed as 0x34, then 0x12.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

} // namespace

std::size_t loudFrames(const std::vector<StereoFrame>& frames) {
    std::size_t loud = 0;
    for (const StereoFrame& frame : frames) {
        loud += frame == StereoFrame{} ? 0 : 1;
    }
    return loud;
}

StereoFrame countingFrame(std::size_t i) {
    // i + 1 wraps through 16 bits, so frame 65534 holds 65535 (-1 as int16) and frame 65535 wraps
    // to 0.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(i + 1));
    return StereoFrame{value, static_cast<std::int16_t>(-value)};
}

std::vector<std::uint8_t> countingSoundWav(std::size_t frames, int rate) {
    std::vector<std::uint8_t> samples;
    samples.reserve(frames * 4);
    for (std::size_t i = 0; i < frames; ++i) {
        const StereoFrame frame = countingFrame(i);
        put16(samples, static_cast<std::uint16_t>(frame.left));
        put16(samples, static_cast<std::uint16_t>(frame.right));
    }
    return wavImage(2, rate, 16, samples);
}

std::vector<std::uint8_t> toneWav(int channels, int rate, int bits,
                                  std::chrono::milliseconds length) {
    std::vector<std::uint8_t> samples;
    // The fraction of a frame is dropped: 44100 Hz for 250 ms gives 11025 frames.
    const auto frames = static_cast<std::size_t>(rate * length.count() / 1000);
    for (std::size_t i = 0; i < frames; ++i) {
        const double value =
            0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c) {
            if (bits == 8) {
                // 8-bit WAV samples are unsigned around 128, so the peak 0.5 gives 128 +
                // lround(63.5) = 192.
                samples.push_back(static_cast<std::uint8_t>(128 + std::lround(value * 127)));
            } else {
                // A signed sample is written through its two's-complement bits, so the peak 0.5
                // gives 16384.
                put16(samples, static_cast<std::uint16_t>(std::lround(value * 32767)));
            }
        }
    }
    return wavImage(channels, rate, bits, samples);
}

std::vector<std::uint8_t> wavImage(int channels, int rate, int bits,
                                   const std::vector<std::uint8_t>& samples) {
    const auto header = makeWavHeader(AudioFormat{channels, rate, bits},
                                      static_cast<std::uint32_t>(samples.size()));
    std::vector<std::uint8_t> image(header.size() + samples.size());
    std::copy(header.begin(), header.end(), image.begin());
    // The samples start right after the header, at kWavHeaderSize.
    std::copy(samples.begin(), samples.end(), image.begin() + kWavHeaderSize);
    return image;
}

} // namespace dd::test
