// The test ramp: s16le stereo audio whose frame i holds i mod 65536 in both channels, written
// into a pipe source's FIFO and recognised in a recording. Use from the test's thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace dd::test {

// Keeps the FIFO open for writing for the object's life.
class RampWriter {
  public:
    // On failure: ADD_FAILURE() and isOpen() false.
    explicit RampWriter(const std::string& fifoPath);
    RampWriter(const RampWriter&) = delete;
    RampWriter& operator=(const RampWriter&) = delete;
    ~RampWriter();

    bool isOpen() const { return m_fd >= 0; }
    // Writes frames [from, to) in one go; returns once all are in the FIFO, false when the
    // reader takes none for several seconds.
    bool write(std::uint64_t from, std::uint64_t to);
    // Writes frames [from, to) at a device's pace: 10 ms of them every 10 ms.
    bool writePaced(std::uint64_t from, std::uint64_t to);
    // Frames written that the reader has not taken yet; -1 when that cannot be told.
    std::int64_t pendingFrames() const;
    // Blocks until the reader has taken everything written (bounded wait); true if so. When
    // inserted silence is passed over (PipeWire), silence follows the ramp first.
    bool waitUntilConsumed();

  private:
    bool writeBytes(const std::vector<std::uint8_t>& bytes);
    int m_fd = -1;
};

// Frames [from, to) of the ramp as s16le stereo bytes.
std::vector<std::uint8_t> rampBytes(std::uint64_t from, std::uint64_t to);

// A stretch of consecutive ramp frames: `length` frames, the first holding `first`.
struct RampRun {
    std::uint16_t first = 0;
    std::uint64_t length = 0;
    bool operator==(const RampRun&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RampRun& run);

// The runs s16le stereo samples consist of, by the left channel. A recording of frames
// [a, b) then [c, d) gives two runs unless c == b (mod 65536).
std::vector<RampRun> rampRuns(const std::vector<std::uint8_t>& samples);
// Whether rampRuns passes over silent frames (both channels 0) wherever the ramp would go on
// with another value. PipeWire's pipe source fills the part of each cycle its FIFO could not
// supply with silence, so the ramp comes back with silence between its frames; PulseAudio's
// delivers only what was written, and there silence is a fault. The private server sets this.
void passOverInsertedSilence(bool skip);
bool insertedSilencePassedOver();
// The runs a recording of the given frame ranges [from, to) must consist of.
std::vector<RampRun>
expectedRampRuns(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges);
// Checks that a file recovered after its recorder was killed holds a prefix of the ramp with
// no gap: at least `kept` frames (what surely reached the disk) and at most `fed`; reports the
// seconds lost (how: what killed it) and fails when more than mostSecondsLost were.
void expectRecoveredRampPrefix(const std::vector<std::uint8_t>& samples, std::uint64_t kept,
                               std::uint64_t fed, const char* how, double mostSecondsLost);
// Frames whose two channels differ (none in a faithful recording of the ramp).
std::uint64_t rampFramesWithUnequalChannels(const std::vector<std::uint8_t>& samples);

} // namespace dd::test
