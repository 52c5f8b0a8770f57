// The portable half of the ramp helpers: recognising the ramp in a recording. The Windows
// test programs build it too (tests/wine); the FIFO writer stays in ramp.cpp.
#include "tests/support/ramp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace dd::test {
namespace {

std::uint16_t channelValue(const std::vector<std::uint8_t>& samples, std::size_t frame,
                           int channel) {
    // Frame f of s16le stereo starts at byte 4f, with the right channel two bytes later; the two
    // bytes join little-endian.
    const std::size_t at = frame * 4 + static_cast<std::size_t>(channel) * 2;
    return static_cast<std::uint16_t>(samples[at] | samples[at + 1] << 8);
}

// Set through passOverInsertedSilence and read by rampRuns; one value for the whole process.
bool g_skipSilence = false;

} // namespace

void passOverInsertedSilence(bool skip) {
    g_skipSilence = skip;
}

bool insertedSilencePassedOver() {
    return g_skipSilence;
}

std::ostream& operator<<(std::ostream& out, const RampRun& run) {
    return out << "{first " << run.first << ", " << run.length << " frames}";
}

std::vector<RampRun> rampRuns(const std::vector<std::uint8_t>& samples) {
    std::vector<RampRun> runs;
    for (std::size_t frame = 0; frame < samples.size() / 4; ++frame) {
        const std::uint16_t value = channelValue(samples, frame, 0);
        // A run {0, 1} that is not followed by 1 was a silent frame, taken as the ramp's frame 0
        // because nothing came before it. Dropping it keeps leading silence out of the runs: 0, 0,
        // 5 ends as the single run {5, 1}.
        if (g_skipSilence && !runs.empty() && runs.back() == RampRun{0, 1} && value != 1) {
            runs.pop_back(); // that lone 0 was silence, not the ramp's frame 0
        }
        // A frame with both channels 0 is skipped only after a run that does not end at 65535,
        // where the ramp itself would go on with 0. So with skipping on, 5, 6, 0, 0, 7 gives {5,
        // 3}; with it off it gives {5, 2}, {0, 2}, {7, 1}.
        if (g_skipSilence && value == 0 && channelValue(samples, frame, 1) == 0 && !runs.empty() &&
            static_cast<std::uint16_t>(runs.back().first + runs.back().length) != 0) {
            continue; // silence where the ramp goes on with another value
        }
        if (!runs.empty() &&
            static_cast<std::uint16_t>(runs.back().first + runs.back().length) == value) {
            ++runs.back().length;
        } else {
            runs.push_back({value, 1});
        }
    }
    return runs;
}

std::vector<RampRun>
expectedRampRuns(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges) {
    std::vector<RampRun> runs;
    // Empty or reversed ranges add nothing. A range that starts where the last run ends, mod
    // 65536, lengthens that run: {0, 100}, {100, 200} gives {0, 200}, and so does {0, 100},
    // {65636, 65736}.
    for (const auto& [from, to] : ranges) {
        if (to <= from) {
            continue;
        }
        const auto first = static_cast<std::uint16_t>(from);
        if (!runs.empty() &&
            static_cast<std::uint16_t>(runs.back().first + runs.back().length) == first) {
            runs.back().length += to - from;
        } else {
            runs.push_back({first, to - from});
        }
    }
    return runs;
}

std::uint64_t rampFramesWithUnequalChannels(const std::vector<std::uint8_t>& samples) {
    std::uint64_t unequal = 0;
    for (std::size_t frame = 0; frame < samples.size() / 4; ++frame) {
        // Compares the two channels as 16-bit values frame by frame; trailing bytes short of a
        // whole frame are not read.
        unequal += channelValue(samples, frame, 0) != channelValue(samples, frame, 1) ? 1 : 0;
    }
    return unequal;
}

void expectRecoveredRampPrefix(const std::vector<std::uint8_t>& samples, std::uint64_t kept,
                               std::uint64_t fed, const char* how, double mostSecondsLost) {
    constexpr double kFramesPerSecond = 44100;
    const auto runs = rampRuns(samples);
    // ASSERT returns from this function on failure, so runs[0] below always exists.
    ASSERT_EQ(runs.size(), 1u) << "a prefix of the ramp with no gap";
    EXPECT_EQ(runs[0].first, 0u);
    EXPECT_GE(runs[0].length, kept) << "what was on disk before the kill stays";
    EXPECT_LE(runs[0].length, fed);
    // The seconds lost are the fed frames missing at the end: 441000 fed and 396900 recovered give
    // 1.000 s.
    const double lost = static_cast<double>(fed - runs[0].length) / kFramesPerSecond;
    ::testing::Test::RecordProperty("seconds_lost", std::to_string(lost));
    std::printf("seconds lost after %s: %.3f of %.3f fed\n", how, lost,
                static_cast<double>(fed) / kFramesPerSecond);
    EXPECT_LE(lost, mostSecondsLost);
}

} // namespace dd::test
