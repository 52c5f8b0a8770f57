// The window layer before its window is loaded, the same with Qt and with Win32: a property call
// does nothing, a read gives the empty value, and the message loop returns at once.
#include "platform/window/window.h"

#include <gtest/gtest.h>

namespace dd::test {
namespace {

TEST(WindowBeforeLoad, PropertyCallsDoNothing) {
    auto host = makeWindowHost();
    Window& window = host->window();
    window.setTitle("x");
    window.setCaption(Control::录音按钮, "x");
    window.setFileName("x");
    window.setAlwaysOnTop(true);
    EXPECT_EQ(window.title(), "");
    EXPECT_EQ(window.caption(Control::录音按钮), "");
    EXPECT_EQ(window.fileName(), "");
    EXPECT_FALSE(window.alwaysOnTop());
    EXPECT_FALSE(window.disabled(Control::回放按钮));
    EXPECT_EQ(window.selectedItem(Control::线路数组合框), -1);
    host->runMessageLoop(); // no window: returns at once
}

} // namespace
} // namespace dd::test
