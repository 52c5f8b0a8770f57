// The window tests' entry. Each run of tests gets an X server of its own: a private Xvfb on a
// display number the server picks itself (-displayfd), so that concurrent runs never share
// one. The binary also serves as the child process of the start-up tests:
// "--child=no-display" loads the window with no display reachable, "--child=platform" loads it
// and prints the platform Qt was asked for and the one it took, "--child=layout" loads it and
// prints its geometry in the display's pixels (the display scale is the environment's) and
// saves a picture of it where DD_TEST_SCREENSHOT says, if it says,
// "--child=names" loads it, gives it the recording title and prints its legacy X names' types
// and bytes (in hexadecimal) as the X server holds them, in the locale the environment gives.
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/main_window.h"
#include "app/texts.h"
#include "platform/window/ui.h"
#include "platform/window/window.h"
#include "tests/support/private_display.h"
#include "tests/support/x_window.h"
#include "window_support.h"

namespace {

// The window's size and every control's place and size in the display's pixels, and for each
// caption shown its width and height in the control's font beside the room the control gives
// it (a push button's is inside its bevel, as its style draws it). One line each:
//   ratio R / client W H / control ID X Y W H TEXT_W TEXT_H ROOM_W ROOM_H
int printLayout(dd::WindowHost& host, dd::test::RecordingEvents& events) {
    if (!host.load(dd::mainWindowDefinition(), events)) {
        return 1;
    }
    QWidget* form = dd::test::liveForm();
    if (!form || !QTest::qWaitForWindowExposed(form)) {
        return 1;
    }
    const double ratio = form->devicePixelRatioF();
    std::printf("ratio %g\n", ratio);
    // From the X server, not from Qt: the window's real size in pixels.
    const auto size = dd::test::windowSize(static_cast<unsigned long>(form->winId()));
    if (!size) {
        return 1;
    }
    std::printf("client %d %d\n", size->width, size->height);
    // A picture of the window as drawn at this scale, for a person to look at.
    if (const char* shot = std::getenv("DD_TEST_SCREENSHOT"); shot && !form->grab().save(shot)) {
        std::fprintf(stderr, "could not save %s\n", shot);
        return 1;
    }
    for (const dd::ControlDefinition& control : dd::mainWindowDefinition().controls) {
        QWidget* widget = dd::test::controlWidget(control.id);
        if (!widget) {
            continue;
        }
        QString text;
        QRectF room = widget->contentsRect();
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            text = button->text();
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = text;
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->text();
        }
        const QFontMetricsF metrics(widget->font());
        const QRect place = widget->geometry();
        std::printf("control %d %g %g %g %g %g %g %g %g\n", static_cast<int>(control.id),
                    place.x() * ratio, place.y() * ratio, place.width() * ratio,
                    place.height() * ratio, metrics.horizontalAdvance(text) * ratio,
                    text.isEmpty() ? 0.0 : metrics.height() * ratio, room.width() * ratio,
                    room.height() * ratio);
    }
    std::fflush(stdout);
    dd::releaseWindows();
    return 0;
}

int runChild(const char* mode) {
    dd::test::RecordingEvents events;
    auto host = dd::makeWindowHost();
    events.window = &host->window();
    if (std::strcmp(mode, "no-display") == 0) {
        // Stands for the application's exit routine: it must not run on this path.
        std::atexit([] {
            std::fputs("exit routine ran\n", stdout);
            std::fflush(stdout);
        });
        const bool loaded = host->load(dd::mainWindowDefinition(), events);
        std::printf("load returned %s\n", loaded ? "true" : "false");
        std::fflush(stdout);
        // What the application does when the window cannot be created.
        std::_Exit(loaded ? 0 : 255);
    }
    if (std::strcmp(mode, "platform") == 0) {
        if (!host->load(dd::mainWindowDefinition(), events)) {
            return 1;
        }
        const char* asked = std::getenv("QT_QPA_PLATFORM");
        std::printf("%s %s\n", asked ? asked : "(unset)",
                    QGuiApplication::platformName().toUtf8().constData());
        dd::releaseWindows();
        return 0;
    }
    if (std::strcmp(mode, "layout") == 0) {
        return printLayout(*host, events);
    }
    if (std::strcmp(mode, "names") == 0) {
        if (!host->load(dd::mainWindowDefinition(), events)) {
            return 1;
        }
        host->window().setTitle(std::string(dd::texts::kTitleRecording));
        QWidget* form = dd::test::liveForm();
        const unsigned long id = form != nullptr ? form->winId() : 0;
        // Up to three seconds for the names to be the title; what they are then is printed.
        const std::string title(dd::texts::kTitleRecording);
        dd::test::waitFor(
            [&] {
                const dd::test::TextProperty name = dd::test::textProperty(id, "WM_NAME");
                return name.type == "UTF8_STRING" && name.bytes == title;
            },
            3000);
        for (const char* name : {"WM_NAME", "WM_ICON_NAME"}) {
            const dd::test::TextProperty text = dd::test::textProperty(id, name);
            std::printf("%s %s %s\n", name, text.type.c_str(),
                        QByteArray::fromStdString(text.bytes).toHex().constData());
        }
        std::fflush(stdout);
        dd::releaseWindows();
        return 0;
    }
    std::fprintf(stderr, "unknown child mode %s\n", mode);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    constexpr const char kChild[] = "--child=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kChild, sizeof kChild - 1) == 0) {
            return runChild(argv[i] + sizeof kChild - 1);
        }
    }
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // The lab's X server, which dies with this process; Qt picks its platform from DISPLAY.
    const pid_t server = dd::test::startPrivateXServer();
    unsetenv("QT_QPA_PLATFORM");
    if (server < 0) {
        return 1; // a failure, never a skip
    }
    const int result = RUN_ALL_TESTS();
    // _Exit: the QApplication and the window layer's statics hold the server's connection.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::fflush(stdout);
    std::_Exit(result);
}
