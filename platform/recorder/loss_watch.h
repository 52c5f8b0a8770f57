// Audio the sound system dropped in the middle of a take: while this process could not take it
// in (stopped, starved, the computer asleep) the server's buffer runs full and what comes after
// is gone, usually without a word from the server. The audio that arrives is set against a clock
// that goes on through all of that: once the audio falls behind the clock by a step, and stays
// behind, that much went missing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace dd {

class LossWatch {
  public:
    // How long a look at the deliveries lasts, and how far the audio must fall behind the clock,
    // in two looks in a row, to count as lost. A look is longer than the longest gap between
    // two deliveries of a healthy source (some hand over a block every two seconds).
    static constexpr std::int64_t kLookNanoseconds = 3'000'000'000;
    static constexpr std::int64_t kStepNanoseconds = 1'000'000'000;

    explicit LossWatch(std::uint32_t bytesPerSecond) : m_bytesPerSecond(bytesPerSecond) {}

    // On the audio thread: size bytes arrived at now (nanoseconds of a clock that goes on while
    // the computer sleeps). True when this delivery found a new loss.
    bool delivered(std::size_t size, std::int64_t now);
    // Any thread: capture is held still for a reason that loses nothing (a pause); the audio
    // and the clock part ways, and the next delivery begins afresh.
    void restart() { m_restart.store(true, std::memory_order_release); }
    // Any thread: all the audio found lost so far in this take.
    std::int64_t lostMilliseconds() const {
        return m_lostMilliseconds.load(std::memory_order_acquire);
    }

  private:
    // How far the audio is behind the clock after the delivery at now.
    std::int64_t lag(std::int64_t now) const;
    bool endLook(std::int64_t lowest);

    const std::uint32_t m_bytesPerSecond;
    std::atomic<bool> m_restart{true};
    std::atomic<std::int64_t> m_lostMilliseconds{0};
    // On the audio thread only.
    std::int64_t m_begin = 0;  // the clock at the first delivery
    std::uint64_t m_bytes = 0; // audio since then
    std::int64_t m_lookBegin = 0;
    std::optional<std::int64_t> m_lookLowest; // the smallest lag after a delivery in this look
    std::optional<std::int64_t> m_usual;      // the lag a healthy stream keeps
    std::optional<std::int64_t> m_behind;     // the last look's lowest, when it fell behind
    std::int64_t m_lostNanoseconds = 0;
};

} // namespace dd
