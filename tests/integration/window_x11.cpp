// Xlib comes after every other header: its macros (KeyPress, None, Bool) clash with names in
// Qt and GoogleTest.
#include "window_support.h"

#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dd::test {
namespace {

// The first error the X server answered with while a connection of ours was open. Xlib's own
// handler would end the process; the reads fail the test instead.
int g_xError = 0;

int recordXError(Display*, XErrorEvent* event) {
    if (g_xError == 0) {
        g_xError = event->error_code;
    }
    return 0;
}

// A connection to the test's X server for one read, with errors recorded rather than fatal.
class XConnection {
  public:
    XConnection() : m_display(XOpenDisplay(nullptr)) {
        if (m_display == nullptr) {
            ADD_FAILURE() << "cannot open the X display";
            return;
        }
        g_xError = 0;
        m_previousHandler = XSetErrorHandler(recordXError);
    }
    ~XConnection() {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
            XSetErrorHandler(m_previousHandler);
        }
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* display() const { return m_display; }
    ::Window window(unsigned long id) const {
        return id == 0 ? DefaultRootWindow(m_display) : static_cast<::Window>(id);
    }

  private:
    Display* m_display;
    int (*m_previousHandler)(Display*, XErrorEvent*) = nullptr;
};

struct XFreer {
    void operator()(unsigned char* data) const {
        if (data != nullptr) {
            XFree(data);
        }
    }
};

// A property as the server holds it: its type, its format (8, 16 or 32 bits an item) and its
// items, which Xlib hands out as bytes for format 8 and as longs for format 32.
struct RawProperty {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::unique_ptr<unsigned char, XFreer> data;
};

// The property, or one of type None when the window does not have it. Fails the test, and
// gives type None, when it has it but not of `type` and `format`.
RawProperty readProperty(const XConnection& x, unsigned long window, const char* property,
                         const char* type, int format) {
    RawProperty raw;
    if (x.display() == nullptr) {
        return raw;
    }
    // An atom nobody has made names no property any window has.
    const Atom name = XInternAtom(x.display(), property, True);
    if (name == None) {
        return raw;
    }
    unsigned long bytesAfter = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units: far more than any window property here holds.
    const int status =
        XGetWindowProperty(x.display(), x.window(window), name, 0, 1L << 20, False, AnyPropertyType,
                           &raw.type, &raw.format, &raw.items, &bytesAfter, &data);
    raw.data.reset(data);
    if (status != Success || g_xError != 0) {
        ADD_FAILURE() << "cannot read " << property << " of window " << window << ": X error "
                      << g_xError;
        return RawProperty{};
    }
    EXPECT_EQ(bytesAfter, 0u) << property << " was read only in part";
    if (raw.type == None) {
        return raw;
    }
    const bool anyType = type == nullptr;
    if ((!anyType && raw.type != XInternAtom(x.display(), type, False)) || raw.format != format) {
        char* actual = XGetAtomName(x.display(), raw.type);
        ADD_FAILURE() << property << " is of type " << (actual ? actual : "?") << ", format "
                      << raw.format << "; expected " << (anyType ? "any type" : type) << ", format "
                      << format;
        XFree(actual);
        return RawProperty{};
    }
    return raw;
}

} // namespace

TextProperty textProperty(unsigned long window, const char* property) {
    const XConnection x;
    const RawProperty raw = readProperty(x, window, property, nullptr, 8);
    if (raw.type == None) {
        return {};
    }
    char* type = XGetAtomName(x.display(), raw.type);
    TextProperty text{type != nullptr ? type : "?",
                      std::string(reinterpret_cast<const char*>(raw.data.get()), raw.items)};
    XFree(type);
    return text;
}

std::string utf8Property(unsigned long window, const char* property) {
    const XConnection x;
    const RawProperty raw = readProperty(x, window, property, "UTF8_STRING", 8);
    if (raw.type == None) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(raw.data.get()), raw.items);
}

std::vector<std::string> atomProperty(unsigned long window, const char* property) {
    const XConnection x;
    const RawProperty raw = readProperty(x, window, property, "ATOM", 32);
    std::vector<std::string> names;
    if (raw.type == None) {
        return names;
    }
    const auto* atoms = reinterpret_cast<const Atom*>(raw.data.get());
    for (unsigned long i = 0; i < raw.items; ++i) {
        char* atomName = XGetAtomName(x.display(), atoms[i]);
        names.emplace_back(atomName != nullptr ? atomName : "");
        XFree(atomName);
    }
    return names;
}

std::vector<unsigned long> wordProperty(unsigned long window, const char* property) {
    const XConnection x;
    const RawProperty raw = readProperty(x, window, property, nullptr, 32);
    std::vector<unsigned long> words;
    const auto* items = reinterpret_cast<const long*>(raw.data.get());
    for (unsigned long i = 0; raw.type != None && i < raw.items; ++i) {
        // Each 32-bit item is handed out in a long.
        words.push_back(static_cast<unsigned long>(items[i]) & 0xFFFFFFFFul);
    }
    return words;
}

std::ostream& operator<<(std::ostream& out, const SizeLimits& limits) {
    return out << "minimum " << limits.minWidth << "x" << limits.minHeight << ", maximum "
               << limits.maxWidth << "x" << limits.maxHeight;
}

std::optional<SizeLimits> normalSizeLimits(unsigned long window) {
    const XConnection x;
    if (x.display() == nullptr) {
        return std::nullopt;
    }
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(x.display(), x.window(window), &hints, &supplied) == 0) {
        EXPECT_EQ(g_xError, 0) << "cannot read WM_NORMAL_HINTS of window " << window;
        return std::nullopt;
    }
    SizeLimits limits;
    if ((hints.flags & PMinSize) != 0) {
        limits.minWidth = hints.min_width;
        limits.minHeight = hints.min_height;
    }
    if ((hints.flags & PMaxSize) != 0) {
        limits.maxWidth = hints.max_width;
        limits.maxHeight = hints.max_height;
    }
    return limits;
}

bool requestClose(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return true;
}

} // namespace dd::test
