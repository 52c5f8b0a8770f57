// The window's legacy X11 names (WM_NAME, WM_ICON_NAME), for window managers, task bars and
// tools that read those rather than _NET_WM_NAME. UI thread only.
#pragma once

class QWidget;

namespace dd::qt {

// Sets the top-level window's WM_NAME and WM_ICON_NAME to its title as UTF-8 (type
// UTF8_STRING). Qt writes them in the locale's encoding, which outside a UTF-8 locale turns a
// Chinese title into nonsense; this is right in every locale. Does nothing before the window
// exists on the X server, or on another platform than xcb.
void setLegacyWindowNames(QWidget& window);

} // namespace dd::qt
