/*
 * Builds WAV images byte by byte and checks what readWav and readWavHeader make of them: the
 * sample format, where the samples start and how many bytes they span, or a refusal. The
 * little-endian writers feed fmtBody and chunk, riff gathers chunk images under a RIFF header
 * whose size it computes, and operator+ appends raw bytes beyond that. One parameterised suite
 * gives each image one defect, another test cuts a whole image at every length, and the last hands
 * readWavHeader a prefix of a file together with the size the file reports.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/wav.h"
#include "platform/services/bytes.h"

namespace dd {
namespace {

// Small builders for fixture images, so each case shows the one thing that is wrong with it.
void put32(Bytes& out, std::uint32_t value) {
    // Writes the least significant byte first: 44100, which is 0xAC44, becomes 44 AC 00 00.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Low byte, then high byte, as put32 does for four.
void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Only the characters go in, with no length or terminator, so a four-character id adds exactly
// four bytes.
void putId(Bytes& out, std::string_view id) {
    out.insert(out.end(), id.begin(), id.end());
}

// A chunk whose size field says declared (its real length unless given) and, for an odd
// length, the pad byte that follows.
Bytes chunk(std::string_view id, const Bytes& body, std::optional<std::uint32_t> declared = {}) {
    Bytes out;
    putId(out, id);
    put32(out, declared.value_or(static_cast<std::uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte keeps the next chunk on an even offset; with a declared size the body goes in
    // exactly as given and unpadded, so the size field can disagree with what follows.
    if (body.size() % 2 == 1 && !declared) {
        out.push_back(0);
    }
    return out;
}

Bytes fmtBody(int channels, int rate, int bits, int tag = 1) {
    Bytes out;
    put16(out, static_cast<std::uint16_t>(tag));
    put16(out, static_cast<std::uint16_t>(channels));
    put32(out, static_cast<std::uint32_t>(rate));
    // Byte rate and block align follow from the other fields: for pcm(), 44100 × 2 × 16 / 8 =
    // 176400 bytes a second and 2 × 16 / 8 = 4 bytes a frame.
    put32(out, static_cast<std::uint32_t>(rate * channels * bits / 8));
    put16(out, static_cast<std::uint16_t>(channels * bits / 8));
    put16(out, static_cast<std::uint16_t>(bits));
    return out;
}

// Sixteen-bit stereo at 44100 Hz: a 24-byte chunk, 8 bytes of header and 16 of body.
Bytes pcm() {
    return chunk("fmt ", fmtBody(2, 44100, 16));
}

Bytes samples(std::size_t n) {
    // Bytes count up from 1 and wrap to 0 after 255.
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i + 1);
    }
    return out;
}

Bytes riff(const std::vector<Bytes>& chunks, std::string_view form = "WAVE") {
    Bytes out;
    putId(out, "RIFF");
    // The size counts the form id's 4 bytes and every chunk with its pad, but not the 8 bytes of
    // "RIFF" and the size field: the canonical image reports 4 + 24 + 16 = 44 and is 52 bytes
    // long.
    std::uint32_t size = 4;
    for (const Bytes& c : chunks) {
        size += static_cast<std::uint32_t>(c.size());
    }
    put32(out, size);
    putId(out, form);
    for (const Bytes& c : chunks) {
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// Appends bytes to an image as they are, leaving the RIFF size already written in it unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Offset is where the first sample byte sits in the image; length is how many sample bytes are
// reported.
struct Expected {
    int channels;
    int rate;
    int bits;
    std::size_t offset;
    std::size_t length;
};

struct WavCase {
    std::string name;
    Bytes image;
    std::optional<Expected> expected;
};

// Names a case in gtest's output instead of printing its bytes.
void PrintTo(const WavCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadWav : public testing::TestWithParam<WavCase> {};

TEST_P(ReadWav, FindsTheFormatAndSamplesOrRefuses) {
    const WavCase& c = GetParam();
    const std::optional<WavSound> sound = readWav(c.image);
    if (!c.expected) {
        EXPECT_FALSE(sound.has_value());
        return;
    }
    ASSERT_TRUE(sound.has_value());
    EXPECT_EQ(sound->format.channels, c.expected->channels);
    EXPECT_EQ(sound->format.sampleRate, c.expected->rate);
    EXPECT_EQ(sound->format.bitsPerSample, c.expected->bits);
    // Offsets are header arithmetic: data first gives 12 + 8 = 20, a zero-sized chunk first gives
    // 12 + 8 + 24 + 8 = 52. Lengths are cut to whole 4-byte frames within the image: 10 bytes
    // declared as 1000 report 8, and 3 bytes are refused.
    EXPECT_EQ(sound->dataOffset, c.expected->offset);
    EXPECT_EQ(sound->dataLength, c.expected->length);
}

// The canonical header is 44 bytes: 12 of RIFF, 24 of "fmt ", 8 of the "data" header.
INSTANTIATE_TEST_SUITE_P(
    Images, ReadWav,
    testing::Values(
        WavCase{"Canonical", riff({pcm(), chunk("data", samples(8))}),
                Expected{2, 44100, 16, 44, 8}},
        WavCase{"MonoEightBit",
                riff({chunk("fmt ", fmtBody(1, 8000, 8)), chunk("data", samples(3))}),
                Expected{1, 8000, 8, 44, 3}},
        WavCase{"Empty", Bytes{}, std::nullopt}, WavCase{"OneByte", Bytes{'R'}, std::nullopt},
        WavCase{"HeaderCutShort", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'},
                std::nullopt},
        WavCase{"NotRiff", Bytes{'R', 'I', 'F', 'X'} + Bytes(40, 0), std::nullopt},
        WavCase{"TextFile", Bytes(100, 'a'), std::nullopt},
        WavCase{"RiffWithoutWave", riff({pcm(), chunk("data", samples(8))}, "AVI "), std::nullopt},
        WavCase{"NoFmt", riff({chunk("data", samples(8))}), std::nullopt},
        WavCase{"NoData", riff({pcm()}), std::nullopt},
        WavCase{"EmptyData", riff({pcm(), chunk("data", {})}), std::nullopt},
        WavCase{"DataShorterThanAFrame", riff({pcm(), chunk("data", samples(3))}), std::nullopt},
        WavCase{"DataLengthPastTheEndIsClamped", riff({pcm(), chunk("data", samples(8), 1000)}),
                Expected{2, 44100, 16, 44, 8}},
        WavCase{"ClampedToWholeFrames", riff({pcm(), chunk("data", samples(10), 1000)}),
                Expected{2, 44100, 16, 44, 8}},
        WavCase{"HugeDataLength", riff({pcm(), chunk("data", samples(12), 0xFFFFFFFF)}),
                Expected{2, 44100, 16, 44, 12}},
        WavCase{"DataBeforeFmt", riff({chunk("data", samples(8)), pcm()}),
                Expected{2, 44100, 16, 20, 8}},
        // "LIST" of 3 bytes plus its pad byte: 12 + 8 + 4 bytes before "fmt ", 24 more
        // before the "data" header.
        WavCase{"PaddedOddChunkFirst",
                riff({chunk("LIST", samples(3)), pcm(), chunk("data", samples(4))}),
                Expected{2, 44100, 16, 56, 4}},
        WavCase{"ZeroSizedChunkFirst", riff({chunk("junk", {}), pcm(), chunk("data", samples(4))}),
                Expected{2, 44100, 16, 52, 4}},
        WavCase{"HugeChunkHidesTheRest",
                riff({chunk("junk", samples(4), 0xFFFFFFFF), pcm(), chunk("data", samples(4))}),
                std::nullopt},
        WavCase{"HugeChunkAfterBoth",
                riff({pcm(), chunk("data", samples(4)), chunk("junk", samples(4), 0xFFFFFFF0)}),
                Expected{2, 44100, 16, 44, 4}},
        WavCase{"FirstDataChunkCounts",
                riff({pcm(), chunk("data", samples(4)), chunk("data", samples(8))}),
                Expected{2, 44100, 16, 44, 4}},
        WavCase{"FmtTooSmall", riff({chunk("fmt ", Bytes(14, 1)), chunk("data", samples(4))}),
                std::nullopt},
        WavCase{"FmtBodyPastTheEnd",
                riff({chunk("data", samples(4))}) + Bytes{'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0},
                std::nullopt},
        WavCase{"FloatSamples",
                riff({chunk("fmt ", fmtBody(2, 44100, 32, 3)), chunk("data", samples(8))}),
                std::nullopt},
        WavCase{"ThreeChannels",
                riff({chunk("fmt ", fmtBody(3, 44100, 16)), chunk("data", samples(12))}),
                std::nullopt},
        WavCase{"TwentyFourBits",
                riff({chunk("fmt ", fmtBody(2, 44100, 24)), chunk("data", samples(12))}),
                std::nullopt},
        WavCase{"ZeroRate", riff({chunk("fmt ", fmtBody(2, 0, 16)), chunk("data", samples(8))}),
                std::nullopt},
        WavCase{"AbsurdRate",
                riff({chunk("fmt ", fmtBody(2, 4000000, 16)), chunk("data", samples(8))}),
                std::nullopt}),
    [](const testing::TestParamInfo<WavCase>& info) { return info.param.name; });

TEST(ReadWav, EveryTruncationIsClampedOrRefused) {
    // A file cut off anywhere, as by a save interrupted by a full disk, plays what is there in
    // whole frames, or nothing when not even one frame made it.
    const Bytes whole = riff({pcm(), chunk("data", samples(400))});
    // n runs over every prefix length of the 444-byte image, empty and whole included.
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        const std::optional<WavSound> sound = readWav(cut);
        // The 44 header bytes plus one 4-byte frame are the least that plays: at 47 bytes only 3
        // sample bytes exist.
        if (n < 44 + 4) {
            EXPECT_FALSE(sound.has_value()) << n;
        } else {
            ASSERT_TRUE(sound.has_value()) << n;
            EXPECT_EQ(sound->dataOffset, 44u) << n;
            // Partial frames are dropped: at n = 50, (50 - 44) / 4 × 4 = 4 bytes.
            EXPECT_EQ(sound->dataLength, (n - 44) / 4 * 4) << n;
        }
    }
}

// A file is judged from its first bytes and its length: the samples may run on past the bytes
// that were read, but every chunk header up to them must lie within those bytes.
struct HeadCase {
    std::string name;
    Bytes file;
    std::size_t headBytes;  // how much of the file was read
    std::uint64_t fileSize; // the length the file reports
    std::optional<Expected> expected;
};

void PrintTo(const HeadCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadWavHeader : public testing::TestWithParam<HeadCase> {};

TEST_P(ReadWavHeader, JudgesAFileByItsFirstBytesAndLength) {
    const HeadCase& c = GetParam();
    // A headBytes larger than the image, as the 1000 in WholeFileRead, takes the whole image.
    const std::span<const std::uint8_t> head(c.file.data(), std::min(c.headBytes, c.file.size()));
    const std::optional<WavSound> sound = readWavHeader(head, c.fileSize);
    if (!c.expected) {
        EXPECT_FALSE(sound.has_value());
        return;
    }
    ASSERT_TRUE(sound.has_value());
    EXPECT_EQ(sound->format.channels, c.expected->channels);
    EXPECT_EQ(sound->dataOffset, c.expected->offset);
    EXPECT_EQ(sound->dataLength, c.expected->length);
}

// AnHourLong declares 44100 × 4 × 3600 = 635040000 bytes, matching the reported size; in
// DataLengthPastTheFileIsClamped 1001 bytes follow the header, so 1000 in whole frames count;
// FileShorterThanTheHead leaves 46 - 44 = 2 bytes, less than a frame, and HeaderOnly leaves none.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadWavHeader,
    testing::Values(HeadCase{"WholeFileRead", riff({pcm(), chunk("data", samples(8))}), 1000, 52,
                             Expected{2, 44100, 16, 44, 8}},
                    HeadCase{"SamplesPastTheHead", riff({pcm(), chunk("data", samples(8))}), 44, 52,
                             Expected{2, 44100, 16, 44, 8}},
                    // An hour of 44100 Hz stereo: far more than was read, all of it described.
                    HeadCase{"AnHourLong", riff({pcm(), chunk("data", samples(4), 635040000)}), 48,
                             44 + 635040000ull, Expected{2, 44100, 16, 44, 635040000}},
                    HeadCase{"DataLengthPastTheFileIsClamped",
                             riff({pcm(), chunk("data", samples(4), 0xFFFFFFFF)}), 48, 44 + 1001,
                             Expected{2, 44100, 16, 44, 1000}},
                    HeadCase{"DataHeaderNotRead", riff({pcm(), chunk("data", samples(8))}), 40, 52,
                             std::nullopt},
                    HeadCase{"FmtNotRead", riff({pcm(), chunk("data", samples(8))}), 30, 52,
                             std::nullopt},
                    // A file that reports less than was read: only what it reports counts.
                    HeadCase{"FileShorterThanTheHead", riff({pcm(), chunk("data", samples(8))}), 52,
                             46, std::nullopt},
                    HeadCase{"HeaderOnly", riff({pcm(), chunk("data", {})}), 44, 44, std::nullopt}),
    [](const testing::TestParamInfo<HeadCase>& info) { return info.param.name; });

} // namespace
} // namespace dd
