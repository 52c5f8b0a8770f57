// Helpers for the window tests: a recording fake of the application's handlers, the loaded-window
// fixture, access to the live form's widgets, and X11 probes and input. UI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/window/window.h"

class QPoint;
class QProcessEnvironment;

namespace dd::test {

// Records every event in order, and what the window looked like when created was raised.
class RecordingEvents final : public WindowEvents {
  public:
    void created() override;
    void willBeDestroyed() override;
    void clicked(Control button) override;

    std::vector<std::string> log;
    std::vector<Control> clicks;
    // Observations taken inside created.
    bool windowVisibleAtCreated = true;
    std::vector<int> selectionsAtCreated;
    // Observations taken inside willBeDestroyed.
    bool windowVisibleAtWillBeDestroyed = true;
    std::string captionAtWillBeDestroyed;

    // Optional extra work inside a handler, run after the recording.
    std::function<void()> onCreated;
    std::function<void()> onWillBeDestroyed;
    std::function<void(Control)> onClicked;
    // The window to read properties from inside handlers.
    Window* window = nullptr;
};

// The top-level widget of the one live form, or nullptr when none exists.
QWidget* liveForm();
// The widget of a control of the live form; nullptr when there is none.
QWidget* controlWidget(Control id);

// Dispatches events until the predicate holds or the time runs out; the predicate's last value.
bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 5000);

// Runs a program to its end, dispatching no event meanwhile, and gives its standard output.
QString runProgram(const QString& program, const QStringList& arguments);

// This test program again, as a child in the given mode (window_main.cpp's --child=MODE), with
// the given environment; waits up to 30 s for it.
struct ChildResult {
    int exitCode = -1;
    QString out;
    QString err;
};
ChildResult runChild(const QString& mode, const QProcessEnvironment& environment);

// X properties of a window, read with Xlib on a connection of their own (as a window manager
// would read them): the texts come as the bytes the window set, whatever the test's locale. A
// property that is missing or not of the kind asked for reads as empty (ADD_FAILURE() when it
// is there but of another type or format). window 0 stands for the root window.
// A text property of any type (WM_NAME may be STRING, COMPOUND_TEXT or UTF8_STRING): the name
// of its type and its bytes; both empty when the window does not have it.
struct TextProperty {
    std::string type;
    std::string bytes;
};
TextProperty textProperty(unsigned long window, const char* property);
// A text property of type UTF8_STRING, such as _NET_WM_NAME.
std::string utf8Property(unsigned long window, const char* property);
// The names of the atoms in a property of type ATOM, such as _NET_WM_STATE.
std::vector<std::string> atomProperty(unsigned long window, const char* property);
// The values of a property of 32-bit items, such as _MOTIF_WM_HINTS or a list of windows.
std::vector<unsigned long> wordProperty(unsigned long window, const char* property);
// The size limits of WM_NORMAL_HINTS, as XGetWMNormalHints gives them; a limit the window did
// not set stays -1.
struct SizeLimits {
    int minWidth = -1;
    int minHeight = -1;
    int maxWidth = -1;
    int maxHeight = -1;
    bool operator==(const SizeLimits&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SizeLimits& limits);
// nullopt when the window has no WM_NORMAL_HINTS.
std::optional<SizeLimits> normalSizeLimits(unsigned long window);
// Synthetic input through the XTEST extension, as a real pointer and keyboard would give.
void xdotool(const QStringList& arguments);
// The global position of a point given within a widget, in X screen pixels.
QPoint screenPoint(QWidget* widget, int x, int y);

// Sends WM_DELETE_WINDOW, the message a window manager sends for the close box; false when
// the display cannot be opened.
bool requestClose(unsigned long window);

// The main window loaded and shown, with a recording fake for its handlers; every window is
// released at the end so that no handler outlives the test.
class LoadedWindow : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    Window& window() { return m_host->window(); }
    unsigned long windowId() const { return static_cast<unsigned long>(m_form->winId()); }
    // Clicks with the real pointer at the centre of a control.
    void clickAt(Control id);

    std::unique_ptr<WindowHost> m_host;
    RecordingEvents m_events;
    QWidget* m_form = nullptr;
};

} // namespace dd::test
