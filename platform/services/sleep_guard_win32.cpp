// The sleep guard on Windows: the calling thread's execution state, which the system drops
// with the thread. Always set and cleared from the one thread that holds it (the UI thread).
#include "platform/services/sleep_guard.h"

#include <windows.h>

#include "platform/common/log.h"

namespace dd {

struct SleepGuard::Impl {
    bool held = false;
};

SleepGuard::SleepGuard() : m_impl(std::make_unique<Impl>()) {}

SleepGuard::~SleepGuard() {
    release();
}

void SleepGuard::hold(const std::string& /*why: Windows keeps no reason for it*/) {
    if (m_impl->held) {
        return;
    }
    // ES_SYSTEM_REQUIRED without ES_DISPLAY_REQUIRED: the system stays up, the display may
    // still turn off and the workstation lock. It sets no last error when it fails.
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
        logLine("the system did not take the request to stay awake; the computer may go to "
                "sleep during this recording");
        return;
    }
    m_impl->held = true;
}

void SleepGuard::release() {
    if (!m_impl->held) {
        return;
    }
    m_impl->held = false;
    SetThreadExecutionState(ES_CONTINUOUS);
}

} // namespace dd
