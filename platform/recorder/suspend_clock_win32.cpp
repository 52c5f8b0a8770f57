#include "platform/recorder/suspend_clock.h"

#include <windows.h>

namespace dd {

std::int64_t suspendClockNanoseconds() {
    // The tick count goes on while the computer sleeps or hibernates; its 10 to 16 ms steps are
    // fine for finding seconds of missing audio.
    return static_cast<std::int64_t>(GetTickCount64()) * 1'000'000;
}

} // namespace dd
