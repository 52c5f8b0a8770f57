// An X server of the caller's own (Xvfb, one 1280x1024 screen), with a small window manager
// (openbox) on it when asked for; never the user's display. Use from one thread.
#pragma once

#include "tests/support/subprocess.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace dd::test {

class PrivateDisplay {
  public:
    // Starts the server and, with withWindowManager, openbox, returning once both serve. Points
    // DISPLAY at it, unsets WAYLAND_DISPLAY. On failure: ADD_FAILURE() and nullptr.
    static std::unique_ptr<PrivateDisplay> start(bool withWindowManager);
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    ~PrivateDisplay();

    // ":<n>", as DISPLAY spells it.
    const std::string& name() const { return m_name; }

  private:
    PrivateDisplay() = default;
    std::string m_name;
    std::string m_home; // the window manager's
    pid_t m_server = -1;
    std::unique_ptr<Subprocess> m_windowManager;
};

// Starts Xvfb alone, for a process that keeps it until it ends (it dies with its parent), and
// points DISPLAY at it; its pid, or -1 with the reason on stderr.
pid_t startPrivateXServer();

// Starts openbox on the server DISPLAY names, with its configuration, cache and output in the
// folder home, and returns once it manages new windows (a window mapped before that is never
// managed). On failure: ADD_FAILURE() with its output, and nullptr.
std::unique_ptr<Subprocess> startWindowManager(const std::string& home);

} // namespace dd::test
