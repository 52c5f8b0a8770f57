// The display's DPI and what depends on it: the DPI of a window or of the system, the frame a
// window style takes at a DPI, the system's message font at a DPI, and design pixels (96 DPI)
// scaled to a DPI. The per-monitor functions of newer systems are looked up at run time, so the
// program still starts where user32 lacks them. Any thread.
#pragma once

#include <windows.h>

namespace dd::win32 {

// The DPI the design's pixels are drawn at: 100 % scale.
constexpr unsigned kDesignDpi = 96;

// The DPI the window is drawn at now (its monitor's, for a per-monitor aware program).
unsigned windowDpi(HWND window);
// The system's DPI: that of the primary monitor when the user logged on.
unsigned systemDpi();

// A length in design pixels at the given DPI, rounded to the nearest pixel.
int scaled(int designPixels, unsigned dpi);

// What the frame and the title bar of a window with this style add around its client area at
// the given DPI: left and top as negative offsets, right and bottom as positive ones.
RECT frameAt(DWORD style, DWORD exStyle, unsigned dpi);

// The font the system uses for message boxes and dialogs, sized for the given DPI; false when
// the system does not say.
bool messageFontAt(unsigned dpi, LOGFONTW& font);

} // namespace dd::win32
