/*
 * Writes a top-level window's title as UTF-8 into its WM_NAME and WM_ICON_NAME properties, through
 * the xcb connection Qt already holds, once the platform is xcb and the native window exists. The
 * UTF8_STRING atom is interned once and cached for later calls.
 */
#include "x11_names.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

namespace dd::qt {

namespace {

xcb_atom_t utf8StringAtom(xcb_connection_t* connection) {
    // The cache ignores which connection is passed. A failed lookup leaves it XCB_ATOM_NONE, so
    // the next call asks again.
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (atom == XCB_ATOM_NONE) {
        constexpr char kName[] = "UTF8_STRING";
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
        if (reply != nullptr) {
            atom = reply->atom;
            // xcb allocates the reply with malloc, and the caller frees it.
            std::free(reply);
        }
    }
    return atom;
}

} // namespace

void setLegacyWindowNames(QWidget& window) {
    // Other platforms (offscreen among them) may answer for X11 too, without a connection.
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb") ||
        !window.testAttribute(Qt::WA_WState_Created) || !window.isWindow()) {
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return;
    }
    const xcb_atom_t utf8 = utf8StringAtom(connection);
    if (utf8 == XCB_ATOM_NONE) {
        return;
    }
    const QByteArray title = window.windowTitle().toUtf8();
    const auto id = static_cast<xcb_window_t>(window.winId());
    for (const xcb_atom_t name :
         {xcb_atom_t{XCB_ATOM_WM_NAME}, xcb_atom_t{XCB_ATOM_WM_ICON_NAME}}) {
        // Format 8 makes the length a byte count: a two-character Chinese title is 6 UTF-8 bytes.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, name, utf8, 8,
                            static_cast<std::uint32_t>(title.size()), title.constData());
    }
    // Sends the queued requests now instead of waiting for Qt's next flush.
    xcb_flush(connection);
}

} // namespace dd::qt
