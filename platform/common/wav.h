// PCM WAV files, written and read in one place: the 44-byte header this recorder writes, and the
// judgement of any RIFF WAVE image, in memory or from a file's first bytes, as playable. Pure
// functions, any thread; readers never read outside the buffer given, whatever the bytes.
#pragma once

#include "platform/common/audio_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace dd {

// Writing: the canonical header (one "fmt " and one "data" chunk, nothing else).
inline constexpr std::size_t kWavHeaderSize = 44;

// The largest data size the header's 32-bit RIFF size (data size + 36) can describe, cut to
// whole frames of format.
std::uint32_t maxWavDataSize(const AudioFormat& format);

// dataSize must be a whole number of frames and at most maxWavDataSize(format).
std::array<std::uint8_t, kWavHeaderSize> makeWavHeader(const AudioFormat& format,
                                                       std::uint32_t dataSize);

// The format of a header this recorder wrote (its sizes aside): nullopt for anything else, such
// as another program's file, a header laid out otherwise, or one cut short.
std::optional<AudioFormat>
recorderHeaderFormat(const std::array<std::uint8_t, kWavHeaderSize>& header);

// Reading: where the samples lie inside the image or file that was read. 64-bit, so that a file
// near the format's 4 GiB limit is described exactly on a 32-bit build too.
struct WavSound {
    AudioFormat format; // 1 or 2 channels of 8 (unsigned) or 16 (signed LE) bits
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0; // a whole number of frames, never zero
};

// The playable sound in bytes, or nothing when it is not one: "RIFF" at 0, "WAVE" at 8, a
// PCM "fmt " chunk with 1 or 2 channels of 8 or 16 bits at a sane rate, and a "data" chunk
// holding at least one frame. A data length that runs past the end is cut to what is there.
std::optional<WavSound> readWav(std::span<const std::uint8_t> bytes);

// The same judgement for a file that is read a piece at a time: head holds its first bytes and
// fileSize is its whole length. The chunk headers up to the samples must lie within head; the
// samples themselves may run on to fileSize (and are cut to what the file holds).
std::optional<WavSound> readWavHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize);

} // namespace dd
