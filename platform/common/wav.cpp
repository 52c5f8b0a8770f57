#include "platform/common/wav.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace dd {

namespace {

constexpr int kFormatPcm = 1;
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 192000;
constexpr std::uint64_t kChunkHeaderSize = 8;
constexpr std::uint64_t kPcmFormatSize = 16;

// WAV is little-endian whatever the host is, so the bytes are placed one by one.
void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

// Every reader below is called only after the caller checked that the bytes are there.
std::uint16_t le16(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t le32(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool hasId(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view id) {
    return std::equal(id.begin(), id.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::optional<AudioFormat> readFormat(std::span<const std::uint8_t> body) {
    if (le16(body, 0) != kFormatPcm) {
        return std::nullopt;
    }
    AudioFormat format;
    format.channels = le16(body, 2);
    const std::uint32_t rate = le32(body, 4);
    format.bitsPerSample = le16(body, 14);
    // Byte rate and block align are left unread: they follow from the three fields kept, and
    // writers that get them wrong still describe their samples correctly.
    if (format.channels < 1 || format.channels > 2 ||
        (format.bitsPerSample != 8 && format.bitsPerSample != 16) || rate < kLowestRate ||
        rate > kHighestRate) {
        return std::nullopt;
    }
    format.sampleRate = static_cast<int>(rate);
    return format;
}

// The PCM format and where the "data" chunk's body lies, its length cut to what the file holds
// but not yet to whole frames (it may be zero).
std::optional<WavSound> findChunks(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    // Offsets are 64-bit so that a chunk size near 4 GiB cannot wrap them on a 32-bit build.
    // Headers are read only from what was seen (the head, never past the file's end); sizes are
    // bounded by the file's end. The RIFF size field is not trusted.
    const std::uint64_t seen = std::min<std::uint64_t>(head.size(), fileSize);
    const std::span<const std::uint8_t> bytes = head.first(static_cast<std::size_t>(seen));
    if (seen < 12 || !hasId(bytes, 0, "RIFF") || !hasId(bytes, 8, "WAVE")) {
        return std::nullopt;
    }
    const std::uint64_t end = fileSize;
    std::optional<AudioFormat> format;
    std::optional<std::uint64_t> dataOffset;
    std::uint64_t dataLength = 0;
    std::uint64_t at = 12;
    while (at + kChunkHeaderSize <= seen && !(format && dataOffset)) {
        const std::uint64_t size = le32(bytes, at + 4);
        const std::uint64_t body = at + kChunkHeaderSize;
        const std::uint64_t present = std::min(size, end - body);
        if (!format && hasId(bytes, at, "fmt ")) {
            if (size < kPcmFormatSize || seen - body < kPcmFormatSize) {
                return std::nullopt;
            }
            format = readFormat(bytes.subspan(static_cast<std::size_t>(body), kPcmFormatSize));
            if (!format) {
                return std::nullopt;
            }
        } else if (!dataOffset && hasId(bytes, at, "data")) {
            dataOffset = body;
            dataLength = present;
        }
        // Chunks are padded to an even length; the pad byte is not counted in the size.
        at = body + size + (size & 1);
    }
    if (!format || !dataOffset) {
        return std::nullopt;
    }
    return WavSound{*format, *dataOffset, dataLength};
}

} // namespace

std::uint32_t maxWavDataSize(const AudioFormat& format) {
    const std::uint32_t limit = std::numeric_limits<std::uint32_t>::max() - 36;
    return limit - limit % format.bytesPerFrame();
}

std::array<std::uint8_t, kWavHeaderSize> makeWavHeader(const AudioFormat& format,
                                                       std::uint32_t dataSize) {
    std::array<std::uint8_t, kWavHeaderSize> header{};
    std::uint8_t* h = header.data();
    std::memcpy(h + 0, "RIFF", 4);
    put32(h + 4, dataSize + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, static_cast<std::uint32_t>(kPcmFormatSize));
    put16(h + 20, kFormatPcm);
    put16(h + 22, static_cast<std::uint32_t>(format.channels));
    put32(h + 24, static_cast<std::uint32_t>(format.sampleRate));
    put32(h + 28, format.bytesPerSecond());
    put16(h + 32, format.bytesPerFrame());
    put16(h + 34, static_cast<std::uint32_t>(format.bitsPerSample));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataSize);
    return header;
}

std::optional<AudioFormat>
recorderHeaderFormat(const std::array<std::uint8_t, kWavHeaderSize>& header) {
    // The reader's judgement of the chunks, sizes aside (the file's length is taken as the
    // header's, so no sample counts), and then what the reader forgives but this recorder never
    // writes: any layout but fmt at 12 and data at 36 (samples at 44), and a byte rate or block
    // align that does not follow from the format.
    const auto found = findChunks(header, kWavHeaderSize);
    if (!found || found->dataOffset != kWavHeaderSize) {
        return std::nullopt;
    }
    const AudioFormat& format = found->format;
    if (le32(header, 28) != format.bytesPerSecond() || le16(header, 32) != format.bytesPerFrame()) {
        return std::nullopt;
    }
    return format;
}

std::optional<WavSound> readWav(std::span<const std::uint8_t> bytes) {
    return readWavHeader(bytes, bytes.size());
}

std::optional<WavSound> readWavHeader(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    auto sound = findChunks(head, fileSize);
    if (!sound) {
        return std::nullopt;
    }
    const std::uint64_t frame = sound->format.bytesPerFrame();
    sound->dataLength = sound->dataLength / frame * frame;
    if (sound->dataLength == 0) {
        return std::nullopt;
    }
    return sound;
}

} // namespace dd
