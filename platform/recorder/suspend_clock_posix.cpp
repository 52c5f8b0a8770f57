#include "platform/recorder/suspend_clock.h"

#include <time.h>

namespace dd {

std::int64_t suspendClockNanoseconds() {
    // CLOCK_MONOTONIC stands still while the system is suspended; CLOCK_BOOTTIME does not.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace dd
