#include "platform/recorder/loss_watch.h"

#include <algorithm>

namespace dd {

std::int64_t LossWatch::lag(std::int64_t now) const {
    // In two steps, so that a take of days does not overflow.
    const std::uint64_t seconds = m_bytes / m_bytesPerSecond;
    const std::uint64_t rest = m_bytes % m_bytesPerSecond;
    const auto audio = static_cast<std::int64_t>(seconds * 1'000'000'000 +
                                                 rest * 1'000'000'000 / m_bytesPerSecond);
    return (now - m_begin) - audio;
}

bool LossWatch::delivered(std::size_t size, std::int64_t now) {
    if (m_bytesPerSecond == 0) {
        return false;
    }
    if (m_restart.exchange(false, std::memory_order_acq_rel)) {
        // The clock starts with the first audio; what it holds is the stream's latency, which
        // the usual lag takes in.
        m_begin = now;
        m_bytes = 0;
        m_lookBegin = now;
        m_lookLowest.reset();
        m_usual.reset();
        m_behind.reset();
    }
    m_bytes += size;
    const std::int64_t behind = lag(now);
    m_lookLowest = m_lookLowest ? std::min(*m_lookLowest, behind) : behind;
    if (now - m_lookBegin < kLookNanoseconds) {
        return false;
    }
    const std::int64_t lowest = *m_lookLowest;
    m_lookBegin = now;
    m_lookLowest.reset();
    return endLook(lowest);
}

// The lowest lag of a look is the one right after a delivery that brought everything the source
// had: what the stream's latency holds back, and nothing else. A single late delivery does not
// raise it; a loss raises it for good.
bool LossWatch::endLook(std::int64_t lowest) {
    if (!m_usual) {
        m_usual = lowest;
        return false;
    }
    if (m_behind) {
        // Behind in two looks in a row: the smaller of the two is what is gone (the first may
        // have ended while the stream was still catching up).
        const std::int64_t step = std::min(lowest, *m_behind) - *m_usual;
        m_behind.reset();
        if (step >= kStepNanoseconds) {
            *m_usual += step;
            m_lostNanoseconds += step;
            m_lostMilliseconds.store(m_lostNanoseconds / 1'000'000, std::memory_order_release);
            return true;
        }
    }
    if (lowest - *m_usual >= kStepNanoseconds) {
        m_behind = lowest;
        return false;
    }
    // Within a step: the usual lag follows, so that a source whose clock runs a little slow or
    // fast against this one is never taken for a loss.
    m_usual = lowest;
    return false;
}

} // namespace dd
