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

struct WindowSize {
    int width = 0;
    int height = 0;
};
// The size of the window itself, in the server's pixels: without the frame a window manager
// puts around it, so for a program's top-level window its client area. nullopt when it is gone.
std::optional<WindowSize> windowSize(unsigned long window);

// Sets the server's resource database (the root window's RESOURCE_MANAGER, what xrdb writes),
// which toolkits read when they start, e.g. "Xft.dpi:\t192\n"; an empty text removes it. False
// when there is no display.
bool setXResources(const std::string& resources);

} // namespace dd::test
