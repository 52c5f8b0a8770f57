/*
 * Finds and inspects X windows through Xlib on the display that DISPLAY names. Every public
 * function opens its own connection, which DisplayCloser closes on return, after installing an
 * error handler that ignores failed requests. findWindow walks the window tree from the root depth
 * first, matching a viewable window's title, and repeats the walk until the deadline. windowTitle,
 * windowSize and setXResources each make one request on a window or on the root.
 */
#include "tests/support/x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <thread>
#include <vector>

namespace dd::test {
namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

// A failed request (a window that went away while we looked) must not end the process.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

Connection connect() {
    // XSetErrorHandler is process-wide and stays installed after the connection closes.
    XSetErrorHandler(ignoreErrors);
    return Connection(XOpenDisplay(nullptr));
}

std::optional<std::string> property(Display* display, Window window, const char* name, Atom type) {
    unsigned char* data = nullptr;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    const Atom atom = XInternAtom(display, name, False);
    // The length is counted in 32-bit units, so at most 16384 bytes of the value are read. Only
    // 8-bit data counts, and a missing property shows as actualType None.
    if (XGetWindowProperty(display, window, atom, 0, 4096, False, type, &actualType, &format,
                           &items, &remaining, &data) != Success ||
        actualType == None || format != 8) {
        if (data != nullptr) {
            XFree(data);
        }
        return std::nullopt;
    }
    // items counts 8-bit elements here, so it is the text's length in bytes.
    std::string text(reinterpret_cast<const char*>(data), items);
    XFree(data);
    return text;
}

std::optional<std::string> titleOf(Display* display, Window window) {
    // Tries _NET_WM_NAME as UTF-8 first, then the older WM_NAME of any type.
    if (auto name =
            property(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False))) {
        return name;
    }
    return property(display, window, "WM_NAME", AnyPropertyType);
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    // IsViewable needs the window and all its ancestors mapped, so an unmapped window with the
    // title does not match.
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Depth first, so that a client window inside the window manager's frame is found too.
std::optional<Window> search(Display* display, Window window, const std::string& title,
                             TitleMatch match) {
    if (const auto name = titleOf(display, window);
        name && viewable(display, window) &&
        (match == TitleMatch::Exact ? *name == title : name->starts_with(title))) {
        return window;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    // Copied before XFree so the list outlives Xlib's buffer. A window that vanished makes
    // XQueryTree fail, and its branch is skipped.
    const std::vector<Window> list(children, children + count);
    if (children != nullptr) {
        XFree(children);
    }
    for (Window child : list) {
        if (auto found = search(display, child, title, match)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<unsigned long> findWindow(const std::string& title, TitleMatch match,
                                        std::chrono::milliseconds timeout) {
    const Connection display = connect();
    if (!display) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The same connection is searched again every 50 ms, and at least one search is made even
        // with a zero timeout.
        if (auto found = search(display.get(), DefaultRootWindow(display.get()), title, match)) {
            return *found;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<std::string> windowTitle(unsigned long window) {
    const Connection display = connect();
    if (!display) {
        return std::nullopt;
    }
    // No viewable check here: any window id that has a title answers.
    return titleOf(display.get(), window);
}

bool setXResources(const std::string& resources) {
    const Connection display = connect();
    if (!display) {
        return false;
    }
    const Window root = DefaultRootWindow(display.get());
    // An empty string removes RESOURCE_MANAGER from the root rather than storing an empty value.
    if (resources.empty()) {
        XDeleteProperty(display.get(), root, XA_RESOURCE_MANAGER);
    } else {
        XChangeProperty(display.get(), root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.data()),
                        static_cast<int>(resources.size()));
    }
    // Done before anyone started after this call reads it.
    XSync(display.get(), False);
    return true;
}

std::optional<WindowSize> windowSize(unsigned long window) {
    const Connection display = connect();
    XWindowAttributes attributes;
    if (!display || XGetWindowAttributes(display.get(), window, &attributes) == 0) {
        return std::nullopt;
    }
    // Width and height inside the border, as the server reports them.
    return WindowSize{attributes.width, attributes.height};
}

} // namespace dd::test
