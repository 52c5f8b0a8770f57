#include "application.h"

#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <cstdlib>
#include <utility>

#include "platform/common/log.h"

namespace dd::qt {

namespace {

QtMessageHandler g_previousHandler = nullptr;

void endOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        // _Exit, not exit: the window never came up, so neither the application's exit
        // routine nor any static destructor may run.
        logLine(message.toStdString());
        std::_Exit(255);
    }
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
    }
}

} // namespace

void preferXcbUnderWayland() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
    }
}

void ensureApplication() {
    if (QApplication::instance()) {
        return;
    }
    // QApplication keeps references to both for its whole life.
    static int argc = 1;
    static char name[] = "dongdong-recorder";
    static char* argv[] = {name, nullptr};
    preferXcbUnderWayland();
    new QApplication(argc, argv); // lives until the process ends, never deleted
    QGuiApplication::setDesktopFileName(QStringLiteral("dongdong-recorder"));
    // Windows end the program through the window layer's own loop, not through Qt's.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The application's icon, large and small, when the executable carries it. Read as PNG with
    // detection off: a reader that may guess loads every image format plugin installed (and
    // their libraries) to ask each one, even when told the format, before the window can show.
    // The window carries the sizes a title bar, a task bar and a window switcher draw; a 256-px
    // rendering would take longer to decode than the rest of the start-up's own work, and every
    // size is sent to the X server with the window. Launchers take the large icon from the
    // desktop entry.
    QIcon icon;
    for (const char* name :
         {"dongdong-recorder-48.png", "dongdong-recorder-32.png", "dongdong-recorder-16.png"}) {
        QImageReader reader(QStringLiteral(":/icons/") + QLatin1String(name), "png");
        reader.setAutoDetectImageFormat(false);
        QImage image;
        if (reader.read(&image)) {
            icon.addPixmap(QPixmap::fromImage(std::move(image)));
        }
    }
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
    }
}

FatalErrorsEndProcess::FatalErrorsEndProcess() {
    m_previous = qInstallMessageHandler(endOnFatal);
    g_previousHandler = m_previous;
}

FatalErrorsEndProcess::~FatalErrorsEndProcess() {
    qInstallMessageHandler(m_previous);
    g_previousHandler = nullptr;
}

} // namespace dd::qt
