// The main window under a bare X server (no window manager, so no frame): its place, size,
// flags, controls, keys, clicks, dragging, property access and close.
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

#include "app/main_window.h"
#include "app/texts.h"
#include "platform/window/ui.h"
#include "window_support.h"

namespace dd::test {
namespace {

using C = Control;

// Linear search: true when the name occurs at least once, however many times. The tests use it on
// atom names read from the X server.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The window is centred on the primary screen, and its minimum and maximum sizes both equal its
// size, which is how the test checks that it cannot be resized.
TEST_F(LoadedWindow, ComesUpCentredAtItsOuterSizeAndCannotBeResized) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The centring numbers below come from this size, so the test stops here on any other screen
    // rather than failing those checks with misleading values.
    ASSERT_EQ(screen.size(), QSize(1280, 1024));
    // (1280 - 268) / 2 = 506, (1024 - 92) / 2 = 466; no frame here, so client = outer.
    EXPECT_EQ(m_form->frameGeometry(), QRect(506, 466, 268, 92));
    EXPECT_EQ(m_form->geometry(), QRect(506, 466, 268, 92));
    // A minimum and maximum equal to the current size leave the user nothing to resize to.
    EXPECT_EQ(m_form->minimumSize(), QSize(268, 92));
    EXPECT_EQ(m_form->maximumSize(), QSize(268, 92));

    // What the X server and a window manager see.
    const QString geometry =
        runProgram(QStringLiteral("xdotool"),
                   {QStringLiteral("getwindowgeometry"), QString::number(windowId())});
    // xdotool prints several lines of text, so only the needed substrings are searched for. The
    // extra output after the check puts the whole output into the failure message.
    EXPECT_TRUE(geometry.contains(QStringLiteral("Position: 506,466"))) << geometry.toStdString();
    EXPECT_TRUE(geometry.contains(QStringLiteral("Geometry: 268x92"))) << geometry.toStdString();
    // These are the normal size hints as the X server stores them: both the minimum and the
    // maximum are 268x92.
    EXPECT_EQ(normalSizeLimits(windowId()), (SizeLimits{268, 92, 268, 92}));
}

// The places are in the form's coordinates, because each widget's parent is checked to be the form
// itself.
TEST_F(LoadedWindow, PlacesEachControlAtItsPlaceAndSize) {
    const struct {
        Control id;
        QRect place;
    } cases[] = {
        {C::录音按钮, {3, 5, 80, 26}},          {C::优化配置按钮, {91, 5, 80, 26}},
        {C::回放按钮, {179, 5, 80, 26}},        {C::标签1, {55, 36, 144, 24}},
        {C::线路数组合框, {64, 9, 100, 20}},    {C::采样率组合框, {64, 34, 100, 20}},
        {C::采样大小组合框, {64, 59, 100, 20}},
    };
    for (const auto& c : cases) {
        QWidget* widget = controlWidget(c.id);
        // controlWidget gives null for a control that has no widget. The ASSERT ends the test
        // before that null is dereferenced.
        ASSERT_NE(widget, nullptr) << static_cast<int>(c.id);
        EXPECT_EQ(widget->geometry(), c.place) << static_cast<int>(c.id);
        EXPECT_EQ(widget->parentWidget(), m_form) << static_cast<int>(c.id);
    }
    EXPECT_EQ(controlWidget(C::对话框), nullptr) << "the file dialog is never a widget";
}

// The Qt flags and what reaches X are checked together. _NET_WM_STATE must include ABOVE for the
// stay-on-top hint and must not include SKIP_TASKBAR.
TEST_F(LoadedWindow, HasMinimizeAndCloseOnlyStaysOnTopAndIsAnOrdinaryWindow) {
    const Qt::WindowFlags flags = m_form->windowFlags();
    EXPECT_EQ(m_form->windowType(), Qt::Window) << "a tool or dialog would lose its taskbar entry";
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window().alwaysOnTop());

    const std::vector<std::string> state = atomProperty(windowId(), "_NET_WM_STATE");
    EXPECT_TRUE(contains(state, "_NET_WM_STATE_ABOVE")) << testing::PrintToString(state);
    EXPECT_FALSE(contains(state, "_NET_WM_STATE_SKIP_TASKBAR")) << testing::PrintToString(state);

    // flags, functions, decorations: no maximize function or button. (Resizing is ruled out
    // by the size hints above; the window manager tests check that it is not offered.)
    const std::vector<unsigned long> motif = wordProperty(windowId(), "_MOTIF_WM_HINTS");
    // Words 1 and 2 are read below, so at least three words must be present.
    ASSERT_GE(motif.size(), 3u) << testing::PrintToString(motif);
    constexpr unsigned long kFunctionMinimize = 0x8, kFunctionMaximize = 0x10,
                            kFunctionClose = 0x20;
    constexpr unsigned long kDecorationMinimize = 0x20, kDecorationMaximize = 0x40;
    EXPECT_EQ(motif[1] & kFunctionMaximize, 0u) << testing::PrintToString(motif);
    // Masking with the union and comparing to it needs both bits set. For example, minimize alone
    // gives 0x8, which is not 0x28.
    EXPECT_EQ(motif[1] & (kFunctionMinimize | kFunctionClose), kFunctionMinimize | kFunctionClose);
    EXPECT_EQ(motif[2] & kDecorationMaximize, 0u);
    EXPECT_NE(motif[2] & kDecorationMinimize, 0u);
}

// The combo boxes report an empty caption and are hidden. isVisible is true only for a widget that
// is shown along with all its ancestors.
TEST_F(LoadedWindow, ShowsItsControlsWithTheirInitialCaptionsAndStates) {
    EXPECT_EQ(window().title(), "咚咚鸟录音工具");
    EXPECT_EQ(utf8Property(windowId(), "_NET_WM_NAME"), "咚咚鸟录音工具");
    const struct {
        Control id;
        std::string caption;
        bool visible;
        bool disabled;
    } cases[] = {
        {C::录音按钮, "录音", true, false},    {C::优化配置按钮, "停止回放", true, false},
        {C::回放按钮, "回放录音", true, true}, {C::标签1, "dongdong.example", true, false},
        {C::线路数组合框, "", false, false},   {C::采样率组合框, "", false, false},
        {C::采样大小组合框, "", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window().caption(c.id), c.caption) << static_cast<int>(c.id);
        EXPECT_EQ(controlWidget(c.id)->isVisible(), c.visible) << static_cast<int>(c.id);
        EXPECT_EQ(window().disabled(c.id), c.disabled) << static_cast<int>(c.id);
    }
    auto* record = qobject_cast<QPushButton*>(controlWidget(C::录音按钮));
    ASSERT_NE(record, nullptr);
    // The record button is the default button, which the Enter tests below depend on.
    EXPECT_TRUE(record->isDefault());
    EXPECT_EQ(window().fileName(), "");
}

// Before show, "created" is the only event logged. The handler saw the window still hidden and the
// first item of each of the three lists selected.
TEST_F(LoadedWindow, CreatedRanBeforeShowWithTheFirstItemOfEachListSelected) {
    EXPECT_EQ(m_events.log, std::vector<std::string>{"created"});
    EXPECT_FALSE(m_events.windowVisibleAtCreated);
    EXPECT_EQ(m_events.selectionsAtCreated, (std::vector<int>{0, 0, 0}));

    const struct {
        Control id;
        QStringList items;
    } cases[] = {
        {C::线路数组合框, {"单声道", "立体音"}},
        {C::采样率组合框, {"8000HZ", "11025HZ", "22050HZ", "44100HZ"}},
        {C::采样大小组合框, {"8位", "16位"}},
    };
    for (const auto& c : cases) {
        auto* list = qobject_cast<QComboBox*>(controlWidget(c.id));
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->isEditable());
        QStringList items;
        // The items are collected in order, so comparing whole lists checks both their order and
        // their count.
        for (int i = 0; i < list->count(); ++i) {
            items << list->itemText(i);
        }
        EXPECT_EQ(items, c.items);
    }
}

// availableSizes lists the sizes the icon holds images for. Each of the three sizes must be there,
// and other sizes are allowed.
TEST_F(LoadedWindow, CarriesTheApplicationIconLargeAndSmall) {
    const QList<QSize> sizes = m_form->windowIcon().availableSizes();
    for (const QSize size : {QSize(16, 16), QSize(32, 32), QSize(48, 48)}) {
        EXPECT_TRUE(sizes.contains(size)) << size.width();
    }
}

TEST_F(LoadedWindow, DrawsTheLabelInItsFontOnTheSolidBackground) {
    auto* label = qobject_cast<QLabel*>(controlWidget(C::标签1));
    ASSERT_NE(label, nullptr);
    const QFontInfo font(label->font());
    // QFontInfo reports the font that was actually matched, not the one requested, so this is the
    // family found installed.
    EXPECT_EQ(font.family(), QStringLiteral("AR PL UMing CN")) << "first installed of the list";
    EXPECT_EQ(font.pixelSize(), 16);
    EXPECT_EQ(label->font().weight(), QFont::Normal);
    EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_FALSE(label->wordWrap());
    EXPECT_EQ(label->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::black));
    // Buttons keep the application's default font.
    EXPECT_EQ(controlWidget(C::录音按钮)->font(), QApplication::font());

    // Sample points from corner to corner inside the 268x92 form. (56,37) lies inside the label at
    // (55,36), so the label shows the form's background instead of painting its own.
    const QImage image = m_form->grab().toImage();
    const QColor background(255, 168, 255);
    for (const QPoint point : {QPoint(1, 1), QPoint(10, 80), QPoint(266, 90), QPoint(56, 37)}) {
        EXPECT_EQ(image.pixelColor(point), background) << point.x() << "," << point.y();
    }
}

// Presses a key with the real keyboard and waits until the X server's events have all been
// handled: a Tab sent after it moves the focus only once every key before it was handled.
void pressThenSync(QWidget* form, const QString& key) {
    // The focus widget is taken before the keys are sent. A change in it later shows that the
    // trailing Tab, and so every key before it, was handled. A fatal failure here returns only
    // from this helper, not from the calling test.
    QWidget* before = form->focusWidget();
    xdotool({QStringLiteral("key"), key, QStringLiteral("Tab")});
    ASSERT_TRUE(waitFor([&] { return form->focusWidget() != before; }))
        << "the Tab after " << key.toStdString() << " never arrived";
}

// Each case starts from the record button. With playback disabled Tab cycles between record and
// stop. With it enabled Tab goes stop, playback, then back to record. The label and the hidden
// lists are never reached.
TEST_F(LoadedWindow, TabMovesAmongTheVisibleEnabledButtons) {
    QWidget* record = controlWidget(C::录音按钮);
    QWidget* stop = controlWidget(C::优化配置按钮);
    QWidget* playback = controlWidget(C::回放按钮);
    EXPECT_EQ(m_form->focusWidget(), record);
    const struct {
        bool playbackEnabled;
        std::vector<QWidget*> order; // focus after each Tab
    } cases[] = {
        {false, {stop, record, stop}},
        {true, {stop, playback, record}},
    };
    for (const auto& c : cases) {
        window().setDisabled(C::回放按钮, !c.playbackEnabled);
        record->setFocus();
        for (QWidget* expected : c.order) {
            // The key arrives asynchronously through the X server. Waiting for the focus to change
            // before comparing avoids reading the old focus.
            QWidget* before = m_form->focusWidget();
            xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
            ASSERT_TRUE(waitFor([&] { return m_form->focusWidget() != before; }));
            EXPECT_EQ(m_form->focusWidget(), expected) << "playback enabled " << c.playbackEnabled;
        }
    }
}

// From the stop button, Enter still clicks record because record is the default button. When
// record is disabled, Enter clicks nothing.
TEST_F(LoadedWindow, EnterClicksTheRecordButtonWhereverTheFocusIsWhileItIsEnabled) {
    const struct {
        Control focus;
        bool recordEnabled;
        std::vector<Control> clicks;
    } cases[] = {
        {C::录音按钮, true, {C::录音按钮}},
        {C::优化配置按钮, true, {C::录音按钮}},
        {C::优化配置按钮, false, {}},
    };
    // With 回放按钮 enabled the syncing Tab always has somewhere to go.
    window().setDisabled(C::回放按钮, false);
    for (const auto& c : cases) {
        // Clearing for each case makes the comparison cover only this case's clicks.
        m_events.clicks.clear();
        window().setDisabled(C::录音按钮, !c.recordEnabled);
        controlWidget(c.focus)->setFocus();
        // The focus is confirmed before the key is sent, so Return goes to the intended widget.
        ASSERT_TRUE(waitFor([&] { return m_form->focusWidget() == controlWidget(c.focus); }));
        pressThenSync(m_form, QStringLiteral("Return"));
        EXPECT_EQ(m_events.clicks, c.clicks)
            << "focus " << static_cast<int>(c.focus) << " enabled " << c.recordEnabled;
    }
}

// The window stays shown and the log still holds only "created", so neither key raised any event.
TEST_F(LoadedWindow, EscAndF1NeitherCloseNorRaiseAnything) {
    pressThenSync(m_form, QStringLiteral("Escape"));
    pressThenSync(m_form, QStringLiteral("F1"));
    EXPECT_TRUE(m_form->isVisible());
    EXPECT_EQ(m_events.log, std::vector<std::string>{"created"});
}

TEST_F(LoadedWindow, AClickRaisesItsEventOnlyWhileTheButtonIsEnabled) {
    clickAt(C::回放按钮); // disabled: no event
    clickAt(C::优化配置按钮);
    // Clicks are handled in order, so if the disabled button had raised an event it would appear
    // first. Seeing 优化配置按钮 as the first and only entry proves it did not.
    ASSERT_TRUE(waitFor([&] { return !m_events.clicks.empty(); }));
    EXPECT_EQ(m_events.clicks, std::vector<Control>{C::优化配置按钮});

    window().setDisabled(C::回放按钮, false);
    clickAt(C::回放按钮);
    ASSERT_TRUE(waitFor([&] { return m_events.clicks.size() == 2; }));
    EXPECT_EQ(m_events.clicks[1], C::回放按钮);

    window().setDisabled(C::录音按钮, true);
    clickAt(C::录音按钮);
    clickAt(C::优化配置按钮);
    // The same ordering argument applies: reaching three entries with 优化配置按钮 last shows that the
    // disabled record button added nothing.
    ASSERT_TRUE(waitFor([&] { return m_events.clicks.size() == 3; }));
    EXPECT_EQ(m_events.clicks[2], C::优化配置按钮);
}

// Each drag makes four moves of (+10,-5), so the window should end up (40,-20) from where it
// started. The point (87,15) falls in the gap between record (x 3 to 82) and stop (from x 91).
TEST_F(LoadedWindow, PressingOnTheBackgroundOrTheLabelDragsTheWindow) {
    const struct {
        const char* where;
        Control control; // the point is within it
        QPoint point;
    } cases[] = {
        {"label", C::标签1, {20, 12}},
        {"background", C::窗口, {10, 80}},
        {"background between buttons", C::窗口, {87, 15}},
    };
    for (const auto& c : cases) {
        // 窗口 stands for the form itself, so its point is taken in the form's own coordinates.
        QWidget* target = c.control == C::窗口 ? m_form : controlWidget(c.control);
        const QPoint start = screenPoint(target, c.point.x(), c.point.y());
        const QPoint before = m_form->frameGeometry().topLeft();
        xdotool({QStringLiteral("mousemove"), QString::number(start.x()),
                 QString::number(start.y()), QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int step = 1; step <= 4; ++step) {
            xdotool({QStringLiteral("mousemove"), QString::number(start.x() + 10 * step),
                     QString::number(start.y() - 5 * step)});
        }
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        const QPoint expected = before + QPoint(40, -20);
        EXPECT_TRUE(waitFor([&] { return m_form->frameGeometry().topLeft() == expected; }))
            << c.where << ": at " << m_form->frameGeometry().x() << ","
            << m_form->frameGeometry().y();
    }
    // A drag that starts on the background or the label raises no click events.
    EXPECT_TRUE(m_events.clicks.empty());
}

// The title, caption and disabled values written through window() are read back from both the
// window and the Qt widgets.
TEST_F(LoadedWindow, ReadsAndWritesEachPropertyAndIgnoresOnesAControlLacks) {
    window().setTitle(std::string(texts::kTitleRecording));
    EXPECT_EQ(window().title(), texts::kTitleRecording);
    EXPECT_EQ(m_form->windowTitle().toStdString(), texts::kTitleRecording);

    window().setCaption(C::录音按钮, "暂停");
    EXPECT_EQ(window().caption(C::录音按钮), "暂停");
    EXPECT_EQ(qobject_cast<QPushButton*>(controlWidget(C::录音按钮))->text(),
              QStringLiteral("暂停"));

    window().setDisabled(C::回放按钮, false);
    EXPECT_FALSE(window().disabled(C::回放按钮));
    EXPECT_TRUE(controlWidget(C::回放按钮)->isEnabled());
    window().setDisabled(C::优化配置按钮, true);
    EXPECT_TRUE(window().disabled(C::优化配置按钮));

    const struct {
        Control list;
        int write;
        int read;
    } selections[] = {
        {C::线路数组合框, 1, 1},  {C::采样率组合框, 3, 3},   {C::采样大小组合框, 1, 1},
        {C::采样率组合框, 4, -1}, {C::线路数组合框, -1, -1},
    };
    for (const auto& s : selections) {
        window().setSelectedItem(s.list, s.write);
        EXPECT_EQ(window().selectedItem(s.list), s.read)
            << static_cast<int>(s.list) << " " << s.write;
    }

    window().setFileName("录音.wav");
    EXPECT_EQ(window().fileName(), "录音.wav");
    window().setFileName("");
    EXPECT_EQ(window().fileName(), "");

    // Properties a control does not have: reads are empty, writes change nothing.
    EXPECT_EQ(window().selectedItem(C::录音按钮), -1);
    // Writes to a property the control lacks are ignored. The selection of 线路数组合框 below stays at
    // the -1 left by the table above.
    window().setSelectedItem(C::录音按钮, 1);
    window().setCaption(C::线路数组合框, "x");
    EXPECT_EQ(window().caption(C::线路数组合框), "");
    EXPECT_EQ(window().caption(C::对话框), "");
    EXPECT_EQ(qobject_cast<QComboBox*>(controlWidget(C::线路数组合框))->currentIndex(), -1);
}

TEST_F(LoadedWindow, AlwaysOnTopChangesStackingOnlyAndIsStored) {
    const QRect place = m_form->frameGeometry();
    const WId id = m_form->winId();
    // The window starts on top, so each step, off then on then off, is a real change.
    const struct { bool on; } cases[] = {{false}, {true}, {false}};
    for (const auto& c : cases) {
        window().setAlwaysOnTop(c.on);
        EXPECT_EQ(window().alwaysOnTop(), c.on);
        EXPECT_EQ(m_form->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), c.on);
        // Neither hidden nor recreated, moved or resized.
        EXPECT_TRUE(m_form->isVisible());
        // An unchanged WId shows that the native X window was kept rather than replaced.
        EXPECT_EQ(m_form->winId(), id);
        EXPECT_EQ(m_form->frameGeometry(), place);
    }
}

// A close that comes from outside the program: the window manager's close box, and the end of
// the desktop session, which Qt's session management hands to the application as a quit event.
struct OutsideClose {
    // Used as the test name suffix and in printed parameters.
    const char* name;
    // Takes the X window id and returns whether the request could be made.
    std::function<bool(unsigned long window)> request;
};

// Lets gtest print the parameter by its name instead of its raw bytes.
void PrintTo(const OutsideClose& close, std::ostream* out) {
    *out << close.name;
}

class ClosedFromOutside : public LoadedWindow, public testing::WithParamInterface<OutsideClose> {};

// The window must be hidden before willBeDestroyed. The handler can still process events for 100
// ms and read captions, and afterwards the loop ends with no live form.
TEST_P(ClosedFromOutside, HidesRaisesWillBeDestroyedWithControlsAliveThenEndsTheLoop) {
    std::string captionAfterWait;
    m_events.onWillBeDestroyed = [&] {
        // A wait inside the handler, as the application does, keeps the window alive.
        waitProcessingEvents(100);
        captionAfterWait = window().caption(C::录音按钮);
    };
    bool watchdogFired = false;
    // A last resort: after 10 s it releases the windows and sets the flag, which makes the test
    // fail instead of hang.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        watchdogFired = true;
        releaseWindows();
    });
    watchdog.start(10000);
    // From inside the loop, as it comes in a running program.
    bool requested = false;
    // A zero-delay timer queues the request, so it runs only once runMessageLoop is dispatching
    // events.
    QTimer::singleShot(0, [&] { requested = GetParam().request(windowId()); });
    m_host->runMessageLoop();

    EXPECT_TRUE(requested);
    EXPECT_FALSE(watchdogFired) << "the loop did not end by itself";
    EXPECT_EQ(m_events.log, (std::vector<std::string>{"created", "willBeDestroyed"}));
    EXPECT_FALSE(m_events.windowVisibleAtWillBeDestroyed);
    EXPECT_EQ(m_events.captionAtWillBeDestroyed, "录音");
    EXPECT_EQ(captionAfterWait, "录音");
    EXPECT_EQ(liveForm(), nullptr);
    // Once the window is gone, reading its title gives an empty string.
    EXPECT_EQ(window().title(), "") << "the window is gone";
}

INSTANTIATE_TEST_SUITE_P(Requests, ClosedFromOutside,
                         testing::Values(OutsideClose{"WindowManagersCloseBox", &requestClose},
                                         OutsideClose{"EndOfTheDesktopSession",
                                                      [](unsigned long) {
                                                          // sendEvent delivers the Quit event to the
                                                          // application at once, rather than queueing it.
                                                          QEvent quit(QEvent::Quit);
                                                          QCoreApplication::sendEvent(qApp, &quit);
                                                          return true;
                                                      }}),
                         [](const testing::TestParamInfo<OutsideClose>& info) {
                             // gtest appends this to the test name, so each name must consist of
                             // letters and digits only.
                             return std::string(info.param.name);
                         });

// The created handler releases the window, yet load still succeeds. The loop then returns at once,
// with only "created" logged and no top-level widget shown.
TEST(WindowLoad, ACreatedHandlerThatReleasesTheWindowLeavesNothingToShowOrRun) {
    RecordingEvents events;
    auto host = makeWindowHost();
    // The window is set before load so the handlers can reach it during load.
    events.window = &host->window();
    events.onCreated = [] { releaseWindows(); };
    ASSERT_TRUE(host->load(mainWindowDefinition(), events));
    host->runMessageLoop(); // returns at once: no window left
    EXPECT_EQ(events.log, std::vector<std::string>{"created"});
    EXPECT_EQ(liveForm(), nullptr);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(widget->isVisible());
    }
}

} // namespace
} // namespace dd::test
