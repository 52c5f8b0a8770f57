// The Win32 main window at the display's DPI, with real windows under Wine on a private X server
// (tests/e2e/wine_dpi.sh runs it once for each DPI the prefix is set to, and names that DPI in
// DD_DISPLAY_DPI): the program is per-monitor DPI aware by its manifest, and the client area,
// each control and the fonts are the design's (96 DPI) times the scale, within a pixel, with no
// caption clipped; a move to a monitor of another DPI (WM_DPICHANGED) lays it all out again.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "platform/window/ui.h"
#include "platform/window/win32/form.h"
#include "platform/window/window.h"

namespace dd::test {
namespace {

constexpr UINT kDpiChanged = 0x02E0;       // WM_DPICHANGED
constexpr UINT kGetDpiScaledSize = 0x02E4; // WM_GETDPISCALEDSIZE

// Looked up as the program does; under Wine they are all there, and a test that needs one
// fails when it is not.
template <typename Function> Function user32Function(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
using GetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)();
using GetAwarenessFromDpiAwarenessContextFn = int(WINAPI*)(HANDLE);

class NoEvents final : public WindowEvents {
  public:
    void created() override {}
    void willBeDestroyed() override {}
    void clicked(Control) override {}
};

// The DPI the script set the Wine prefix to.
unsigned displayDpi() {
    const char* value = std::getenv("DD_DISPLAY_DPI");
    return value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : 0;
}

// A design length at a DPI, exactly.
double atDpi(int designPixels, unsigned dpi) {
    return designPixels * static_cast<double>(dpi) / 96.0;
}

std::string describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

RECT frameAt(HWND window, unsigned dpi) {
    const auto adjust = user32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    RECT frame{0, 0, 0, 0};
    if (adjust) {
        adjust(&frame, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
               static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), dpi);
    }
    return frame;
}

// The design's client area: its outer size less the frame at 96 DPI.
SIZE designClient(HWND window) {
    const WindowDefinition& design = mainWindowDefinition();
    const RECT frame = frameAt(window, 96);
    return SIZE{design.outerWidth - (frame.right - frame.left),
                design.outerHeight - (frame.bottom - frame.top)};
}

RECT placeInParent(HWND control) {
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

LOGFONTW fontOf(HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof(font),
               &font);
    return font;
}

// The extent of the control's text drawn in the control's own font.
SIZE captionExtent(HWND control) {
    wchar_t text[256] = {};
    const int length = GetWindowTextW(control, text, 256);
    SIZE extent{0, 0};
    const HDC dc = GetDC(control);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    GetTextExtentPoint32W(dc, text, length, &extent);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return extent;
}

void drain() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Dispatches events until the window's outer rectangle is the one given, for up to 5 s: the
// window manager answers a move or a map a moment later, and Wine takes the place it reports.
// The rectangle it has at the end, described.
std::string settledAt(HWND window, const RECT& expected) {
    const ULONGLONG end = GetTickCount64() + 5000;
    RECT now;
    for (;;) {
        GetWindowRect(window, &now);
        if (EqualRect(&now, &expected) || GetTickCount64() > end) {
            return describe(now);
        }
        waitProcessingEvents(20);
    }
}

// The main window loaded through the window layer, as the program loads it.
class WindowAtDpi : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GT(displayDpi(), 0u) << "DD_DISPLAY_DPI names the DPI the prefix is set to";
        m_host = makeWindowHost();
        ASSERT_TRUE(m_host->load(mainWindowDefinition(), m_events));
        win32::Form* form = win32::Form::live();
        ASSERT_NE(form, nullptr);
        m_form = form->handle();
        const ULONGLONG end = GetTickCount64() + 5000;
        while (GetForegroundWindow() != m_form && GetTickCount64() < end) {
            waitProcessingEvents(20);
        }
        ASSERT_EQ(GetForegroundWindow(), m_form) << "the window never became the active one";
    }
    void TearDown() override {
        releaseWindows();
        drain();
    }

    HWND control(Control id) const {
        const win32::Form* form = win32::Form::live();
        const win32::Form::ControlEntry* entry = form ? form->control(id) : nullptr;
        return entry ? entry->handle : nullptr;
    }

    // Every control with a window at its design place and size times dpi / 96, within a pixel;
    // a drop-down list's field takes the height of its font, so only its list's height is
    // the design's. Each caption shown fits its control in the control's font.
    void expectLaidOutFor(unsigned dpi) {
        for (const ControlDefinition& design : mainWindowDefinition().controls) {
            const HWND handle = control(design.id);
            if (design.kind == ControlKind::FileDialog) {
                continue;
            }
            ASSERT_NE(handle, nullptr) << static_cast<int>(design.id);
            const RECT place = placeInParent(handle);
            const std::string what = "control " + std::to_string(static_cast<int>(design.id)) +
                                     " at " + describe(place) + ", DPI " + std::to_string(dpi);
            EXPECT_NEAR(place.left, atDpi(design.x, dpi), 1.0) << what;
            EXPECT_NEAR(place.top, atDpi(design.y, dpi), 1.0) << what;
            EXPECT_NEAR(place.right - place.left, atDpi(design.width, dpi), 1.0) << what;
            if (design.kind != ControlKind::DropDownList) {
                EXPECT_NEAR(place.bottom - place.top, atDpi(design.height, dpi), 1.0) << what;
            }
            if (design.kind == ControlKind::DropDownList || !design.shown) {
                continue;
            }
            RECT inside;
            GetClientRect(handle, &inside);
            // A push button draws its caption inside its edge.
            const int edge =
                design.kind == ControlKind::PushButton ? 2 * GetSystemMetrics(SM_CXEDGE) : 0;
            const SIZE extent = captionExtent(handle);
            std::printf("%s, caption %ldx%ld\n", what.c_str(), static_cast<long>(extent.cx),
                        static_cast<long>(extent.cy));
            EXPECT_GT(extent.cx, 0) << what;
            EXPECT_LE(extent.cx, inside.right - edge) << what << ": the caption is clipped";
            EXPECT_LE(extent.cy, inside.bottom) << what << ": the caption is clipped";
        }
        // The label's character height is the design's 16 pixels scaled; the buttons take the
        // system's message font as it is at this DPI.
        EXPECT_EQ(fontOf(control(Control::标签1)).lfHeight,
                  -static_cast<LONG>(std::lround(atDpi(16, dpi))));
        const auto metricsAt =
            user32Function<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
        ASSERT_NE(metricsAt, nullptr);
        NONCLIENTMETRICSW designMetrics{};
        designMetrics.cbSize = sizeof(designMetrics);
        ASSERT_TRUE(
            metricsAt(SPI_GETNONCLIENTMETRICS, sizeof(designMetrics), &designMetrics, 0, 96));
        EXPECT_NEAR(fontOf(control(Control::录音按钮)).lfHeight,
                    designMetrics.lfMessageFont.lfHeight * (dpi / 96.0), 1.0)
            << "the buttons' font at DPI " << dpi;
    }

    std::unique_ptr<WindowHost> m_host;
    NoEvents m_events;
    HWND m_form = nullptr;
};

TEST_F(WindowAtDpi, TheProgramIsPerMonitorAwareByItsManifest) {
    const auto context =
        user32Function<GetThreadDpiAwarenessContextFn>("GetThreadDpiAwarenessContext");
    const auto awareness = user32Function<GetAwarenessFromDpiAwarenessContextFn>(
        "GetAwarenessFromDpiAwarenessContext");
    ASSERT_TRUE(context && awareness);
    EXPECT_EQ(awareness(context()), 2) << "DPI_AWARENESS_PER_MONITOR_AWARE";
    const auto dpiOf = user32Function<GetDpiForWindowFn>("GetDpiForWindow");
    ASSERT_NE(dpiOf, nullptr);
    EXPECT_EQ(dpiOf(m_form), displayDpi()) << "the window sees the display's DPI";
}

TEST_F(WindowAtDpi, ItsClientAreaIsTheDesignsTimesTheScaleInsideTheFrameOfThatDpi) {
    const unsigned dpi = displayDpi();
    const SIZE design = designClient(m_form);
    RECT client;
    GetClientRect(m_form, &client);
    EXPECT_NEAR(client.right, atDpi(design.cx, dpi), 1.0) << "design " << design.cx;
    EXPECT_NEAR(client.bottom, atDpi(design.cy, dpi), 1.0) << "design " << design.cy;
    // The outer size is that client area with this DPI's frame, centred on the screen.
    const RECT frame = frameAt(m_form, dpi);
    const int width = client.right + frame.right - frame.left;
    const int height = client.bottom + frame.bottom - frame.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    const RECT centred{left, top, left + width, top + height};
    EXPECT_EQ(settledAt(m_form, centred), describe(centred));
}

TEST_F(WindowAtDpi, EachControlAndFontIsScaledAndNoCaptionIsClipped) {
    expectLaidOutFor(displayDpi());
}

// A move to a monitor of another DPI, as Windows announces it: the window asks for its size
// there, takes the rectangle it is given, and lays out its controls and fonts again. Back on
// the first monitor it is as it was.
TEST_F(WindowAtDpi, AMoveToAMonitorOfAnotherDpiLaysTheWindowOutForIt) {
    const unsigned start = displayDpi();
    // Once the window manager has put it where the program asked, so that a late answer to the
    // map does not undo a move below.
    RECT before;
    GetWindowRect(m_form, &before);
    const int width = before.right - before.left;
    const int height = before.bottom - before.top;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    before = RECT{left, top, left + width, top + height};
    ASSERT_EQ(settledAt(m_form, before), describe(before));
    for (const unsigned dpi : {96u, 120u, 144u, 192u, start}) {
        SCOPED_TRACE("to DPI " + std::to_string(dpi));
        SIZE wanted{0, 0};
        EXPECT_TRUE(
            SendMessageW(m_form, kGetDpiScaledSize, dpi, reinterpret_cast<LPARAM>(&wanted)));
        const SIZE design = designClient(m_form);
        const RECT frame = frameAt(m_form, dpi);
        EXPECT_NEAR(wanted.cx, atDpi(design.cx, dpi) + frame.right - frame.left, 1.0);
        EXPECT_NEAR(wanted.cy, atDpi(design.cy, dpi) + frame.bottom - frame.top, 1.0);

        const RECT suggested{before.left + 10, before.top + 20, before.left + 10 + wanted.cx,
                             before.top + 20 + wanted.cy};
        SendMessageW(m_form, kDpiChanged, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(settledAt(m_form, suggested), describe(suggested))
            << "the window takes the rectangle";
        expectLaidOutFor(dpi);
    }
}

} // namespace
} // namespace dd::test
