// Top-level windows on the X server that DISPLAY names, as a user sees them: found by their
// title, which is read as the UTF-8 bytes the program set (_NET_WM_NAME), so that nothing here
// depends on the caller's locale. Each call opens a connection of its own; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace dd::test {

enum class TitleMatch { Exact, Prefix };

// The first viewable window whose title matches, waiting up to timeout for one to show;
// nullopt when none does or there is no display.
std::optional<unsigned long> findWindow(const std::string& title, TitleMatch match,
                                        std::chrono::milliseconds timeout);
// The window's title (_NET_WM_NAME, else WM_NAME as it was set); nullopt when the window is gone.
std::optional<std::string> windowTitle(unsigned long window);

} // namespace dd::test
