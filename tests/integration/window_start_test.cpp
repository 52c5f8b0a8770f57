// Start-up of the window layer in a child process: the fatal end when no display can be
// reached, and the platform plugin chosen under a Wayland session.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

#include "app/texts.h"
#include "window_support.h"

namespace {

using dd::test::ChildResult;
using dd::test::runChild;

QProcessEnvironment withoutPlatformChoice() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}

TEST(WindowStart, WithNoDisplayTheProcessEndsWithMinusOneAndRunsNothingElse) {
    QProcessEnvironment environment = withoutPlatformChoice();
    environment.remove(QStringLiteral("DISPLAY"));
    const ChildResult result = runChild(QStringLiteral("no-display"), environment);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(result.err.contains(QStringLiteral("could not connect to display")))
        << result.err.toStdString();
    EXPECT_FALSE(result.out.contains(QStringLiteral("exit routine ran")))
        << result.out.toStdString();
}

// The legacy names window managers and task bars read (WM_NAME, WM_ICON_NAME) hold the title
// as UTF-8 in every locale: Qt writes them in the locale's encoding, which in the C locale
// turned the Chinese title into nonsense.
TEST(WindowStart, TheLegacyWindowNamesAreTheTitleInEveryLocale) {
    const QByteArray title = QByteArray::fromStdString(std::string(dd::texts::kTitleRecording));
    for (const char* locale : {"C", "C.UTF-8"}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        const ChildResult result = runChild(QStringLiteral("names"), environment);
        ASSERT_EQ(result.exitCode, 0) << locale << ": " << result.err.toStdString();
        for (const char* name : {"WM_NAME", "WM_ICON_NAME"}) {
            const QString line = QStringLiteral("%1 UTF8_STRING %2")
                                     .arg(QLatin1String(name), QLatin1String(title.toHex()));
            EXPECT_TRUE(result.out.split(u'\n').contains(line))
                << locale << ": " << name << " is not the title in UTF-8:\n"
                << result.out.toStdString();
        }
    }
}

TEST(WindowStart, AsksForXcbUnderWaylandWhenAnXServerIsThere) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the tests run under an X server";
    const struct {
        const char* wayland;  // WAYLAND_DISPLAY, nullptr for unset
        const char* platform; // QT_QPA_PLATFORM, nullptr for unset
        const char* report;   // the platform asked for, then the one Qt took
    } cases[] = {
        {"wayland-0", nullptr, "xcb xcb"},
        {nullptr, nullptr, "(unset) xcb"},
        {"wayland-0", "offscreen", "offscreen offscreen"},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment = withoutPlatformChoice();
        if (c.wayland) {
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.wayland));
        }
        if (c.platform) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(c.platform));
        }
        const ChildResult result = runChild(QStringLiteral("platform"), environment);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out.trimmed(), QString::fromLatin1(c.report))
            << (c.wayland ? c.wayland : "-") << " " << (c.platform ? c.platform : "-");
    }
}

} // namespace
