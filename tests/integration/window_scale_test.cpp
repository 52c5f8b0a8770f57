// The Qt window at the display scales a desktop sets: QT_SCALE_FACTOR, and Xft.dpi in the X
// server's resources (what desktop settings write). Qt reads both only when it starts, so each
// case loads the window in a child process (window_main.cpp's --child=layout), which reports
// the window's size from the X server and every control's place, size and caption in the
// display's pixels.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "tests/support/x_window.h"
#include "window_support.h"

namespace dd::test {
namespace {

struct ControlLayout {
    double x = 0, y = 0, width = 0, height = 0;
    double textWidth = 0, textHeight = 0, roomWidth = 0, roomHeight = 0;
};

struct Layout {
    double ratio = 0;
    int width = 0;
    int height = 0;
    std::map<int, ControlLayout> controls;
};

Layout parse(const QString& report) {
    Layout layout;
    for (const QString& line : report.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList words = line.split(QLatin1Char(' '));
        if (words[0] == QLatin1String("ratio") && words.size() == 2) {
            layout.ratio = words[1].toDouble();
        } else if (words[0] == QLatin1String("client") && words.size() == 3) {
            layout.width = words[1].toInt();
            layout.height = words[2].toInt();
        } else if (words[0] == QLatin1String("control") && words.size() == 10) {
            layout.controls[words[1].toInt()] = {
                words[2].toDouble(), words[3].toDouble(), words[4].toDouble(), words[5].toDouble(),
                words[6].toDouble(), words[7].toDouble(), words[8].toDouble(), words[9].toDouble()};
        } else {
            ADD_FAILURE() << "a line the child should not print: " << line.toStdString();
        }
    }
    return layout;
}

TEST(WindowAtDisplayScale, TheWindowAndEachControlAreTheDesignsTimesTheScaleNoCaptionClipped) {
    const struct {
        const char* name;
        const char* scaleFactor; // QT_SCALE_FACTOR; nullptr for unset
        const char* xftDpi;      // Xft.dpi in the server's resources; nullptr for none
        double scale;
    } cases[] = {
        {"no scale set", nullptr, nullptr, 1.0},  {"QT_SCALE_FACTOR 1.5", "1.5", nullptr, 1.5},
        {"QT_SCALE_FACTOR 2", "2", nullptr, 2.0}, {"Xft.dpi 144", nullptr, "144", 1.5},
        {"Xft.dpi 192", nullptr, "192", 2.0},
    };
    const WindowDefinition& design = mainWindowDefinition();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Whatever the caller's desktop set is not this case's.
        for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
                                 "QT_ENABLE_HIGHDPI_SCALING", "QT_USE_PHYSICAL_DPI",
                                 "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        if (c.scaleFactor) {
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"),
                               QString::fromLatin1(c.scaleFactor));
        }
        // Kept in the build folder (tests/integration/screenshots), to be looked at.
        std::filesystem::create_directories("screenshots");
        const std::string shot = std::string("screenshots/linux ") + c.name + ".png";
        environment.insert(QStringLiteral("DD_TEST_SCREENSHOT"),
                           QString::fromStdString(std::filesystem::absolute(shot).string()));
        ASSERT_TRUE(setXResources(c.xftDpi ? std::string("Xft.dpi:\t") + c.xftDpi + "\n" : ""));
        const ChildResult child = runChild(QStringLiteral("layout"), environment);
        ASSERT_TRUE(setXResources(""));
        ASSERT_EQ(child.exitCode, 0) << child.err.toStdString();
        const Layout layout = parse(child.out);

        EXPECT_DOUBLE_EQ(layout.ratio, c.scale) << "the scale Qt took";
        // No window manager here, so no frame: the client area is the whole outer size.
        EXPECT_NEAR(layout.width, design.outerWidth * c.scale, 1.0);
        EXPECT_NEAR(layout.height, design.outerHeight * c.scale, 1.0);
        for (const ControlDefinition& control : design.controls) {
            if (control.kind == ControlKind::FileDialog) {
                continue;
            }
            const int id = static_cast<int>(control.id);
            SCOPED_TRACE("control " + std::to_string(id));
            ASSERT_EQ(layout.controls.count(id), 1u);
            const ControlLayout& got = layout.controls.at(id);
            std::printf("%s: control %d at %g,%g %gx%g, caption %gx%g\n", c.name, id, got.x, got.y,
                        got.width, got.height, got.textWidth, got.textHeight);
            EXPECT_NEAR(got.x, control.x * c.scale, 1.0);
            EXPECT_NEAR(got.y, control.y * c.scale, 1.0);
            EXPECT_NEAR(got.width, control.width * c.scale, 1.0);
            EXPECT_NEAR(got.height, control.height * c.scale, 1.0);
            if (control.kind == ControlKind::DropDownList) {
                continue; // no caption of its own
            }
            EXPECT_GT(got.textWidth, 0.0);
            EXPECT_LE(got.textWidth, got.roomWidth) << "the caption is clipped";
            EXPECT_LE(got.textHeight, got.roomHeight) << "the caption is clipped";
        }
        // The label's font is the design's pixel height times the scale; a font fixed in the
        // display's pixels would leave it small.
        const ControlLayout& label = layout.controls.at(static_cast<int>(Control::标签1));
        EXPECT_GE(label.textHeight, design.labelFont.pixelHeight * c.scale - 1.0);
    }
}

} // namespace
} // namespace dd::test
