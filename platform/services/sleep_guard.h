// Keeps the computer from going to sleep on its own while held (the screen may still lock and
// blank); the hold ends with release(), with the object, and with the process however it ends.
// UI thread only; never waits on the system: a refusal, or no one to ask, goes to the log.
#pragma once

#include <memory>
#include <string>

namespace dd {

// One implementation per platform: sleep_guard_linux.cpp asks the desktop portal on the session
// bus, else logind on the system bus (through Qt D-Bus, answered in the Qt event loop);
// sleep_guard_win32.cpp sets the thread's execution state.
class SleepGuard {
  public:
    SleepGuard();
    SleepGuard(const SleepGuard&) = delete;
    SleepGuard& operator=(const SleepGuard&) = delete;
    // Releases.
    ~SleepGuard();

    // Asks for the computer to be kept awake, saying why (the desktop shows it to a user who
    // wants to suspend). Returns at once; a hold already asked for stands.
    void hold(const std::string& why);
    // Lets the computer sleep again; a hold still being asked for is let go when it is granted.
    void release();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace dd
