#include "dpi.h"

namespace dd::win32 {

namespace {

// Windows 10 1607 and later; Wine has them too. Looked up rather than linked: an import that
// is missing would keep the program from starting at all on an older system.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);

struct PerMonitorApi {
    GetDpiForWindowFn getDpiForWindow = nullptr;
    GetDpiForSystemFn getDpiForSystem = nullptr;
    AdjustWindowRectExForDpiFn adjustWindowRectExForDpi = nullptr;
    SystemParametersInfoForDpiFn systemParametersInfoForDpi = nullptr;
};

template <typename Function> Function lookUp(HMODULE module, const char* name) {
    // Through void (*)(), which GCC lets stand for any function type.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const PerMonitorApi& api() {
    static const PerMonitorApi functions = [] {
        PerMonitorApi found;
        // user32 is loaded in every process that has windows: no reference to keep.
        if (const HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
            found.getDpiForWindow = lookUp<GetDpiForWindowFn>(user32, "GetDpiForWindow");
            found.getDpiForSystem = lookUp<GetDpiForSystemFn>(user32, "GetDpiForSystem");
            found.adjustWindowRectExForDpi =
                lookUp<AdjustWindowRectExForDpiFn>(user32, "AdjustWindowRectExForDpi");
            found.systemParametersInfoForDpi =
                lookUp<SystemParametersInfoForDpiFn>(user32, "SystemParametersInfoForDpi");
        }
        return found;
    }();
    return functions;
}

} // namespace

unsigned systemDpi() {
    if (api().getDpiForSystem) {
        return api().getDpiForSystem();
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) {
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? static_cast<unsigned>(dpi) : kDesignDpi;
}

unsigned windowDpi(HWND window) {
    if (api().getDpiForWindow && window) {
        if (const UINT dpi = api().getDpiForWindow(window)) {
            return dpi;
        }
    }
    // Older systems have one DPI for every window.
    return systemDpi();
}

int scaled(int designPixels, unsigned dpi) {
    return MulDiv(designPixels, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

RECT frameAt(DWORD style, DWORD exStyle, unsigned dpi) {
    RECT frame{0, 0, 0, 0};
    if (api().adjustWindowRectExForDpi &&
        api().adjustWindowRectExForDpi(&frame, style, FALSE, exStyle, dpi)) {
        return frame;
    }
    // Without it the metrics are the system DPI's, the only one such a system has; another
    // DPI is asked for only to learn the design's frame, which is scaled down from it.
    frame = RECT{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int from = static_cast<int>(systemDpi());
    const int to = static_cast<int>(dpi);
    return RECT{MulDiv(frame.left, to, from), MulDiv(frame.top, to, from),
                MulDiv(frame.right, to, from), MulDiv(frame.bottom, to, from)};
}

bool messageFontAt(unsigned dpi, LOGFONTW& font) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (api().systemParametersInfoForDpi &&
        api().systemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0,
                                         dpi)) {
        font = metrics.lfMessageFont;
        return true;
    }
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        return false;
    }
    // Given at the system DPI.
    font = metrics.lfMessageFont;
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi()));
    return true;
}

} // namespace dd::win32
