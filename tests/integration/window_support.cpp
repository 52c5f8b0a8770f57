/*
 * Helpers for the window tests. Each recording handler first appends its event to the log, then
 * records what the live form and window show at that moment, then runs the optional hook. waitFor
 * dispatches events between checks of a predicate, while runProgram and runChild block until their
 * process ends. LoadedWindow loads the main window through a host and waits until it is exposed
 * and active; clickAt then drives the real pointer through xdotool.
 */
#include "window_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "platform/window/qt/form.h"
#include "platform/window/ui.h"

namespace dd::test {

void RecordingEvents::created() {
    log.emplace_back("created");
    QWidget* form = liveForm();
    // Before any form exists, liveForm is nullptr and this records false instead of dereferencing
    // it.
    windowVisibleAtCreated = form && form->isVisible();
    if (window) {
        // One entry per combo box, in this order, and only when a window was given.
        for (Control list :
             {Control::线路数组合框, Control::采样率组合框, Control::采样大小组合框}) {
            selectionsAtCreated.push_back(window->selectedItem(list));
        }
    }
    // The hook runs after the recording, so it already sees this event in the log.
    if (onCreated) {
        onCreated();
    }
}

void RecordingEvents::willBeDestroyed() {
    log.emplace_back("willBeDestroyed");
    QWidget* form = liveForm();
    windowVisibleAtWillBeDestroyed = form && form->isVisible();
    if (window) {
        captionAtWillBeDestroyed = window->caption(Control::录音按钮);
    }
    if (onWillBeDestroyed) {
        onWillBeDestroyed();
    }
}

void RecordingEvents::clicked(Control button) {
    log.emplace_back("clicked");
    clicks.push_back(button);
    if (onClicked) {
        onClicked(button);
    }
}

QWidget* liveForm() {
    return qt::Form::live();
}

QWidget* controlWidget(Control id) {
    qt::Form* form = qt::Form::live();
    return form == nullptr ? nullptr : form->control(id);
}

bool waitFor(const std::function<bool()>& predicate, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs) {
            // The predicate is checked once more at timeout, so a condition that came true during
            // the last sleep still counts.
            return predicate();
        }
        // Each round dispatches for at most 10 ms, then sleeps 5 ms, so the loop never spins.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

QString runProgram(const QString& program, const QStringList& arguments) {
    // Blocking, with no event dispatched meanwhile: what the program makes the X server send
    // us stays pending until the test dispatches it.
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(10000);
    EXPECT_TRUE(finished) << program.toStdString() << " did not finish";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0)
        << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

ChildResult runChild(const QString& mode, const QProcessEnvironment& environment) {
    QProcess child;
    child.setProcessEnvironment(environment);
    // /proc/self/exe starts this same test binary again, and the flag picks the child's mode.
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--child=") + mode});
    // A timeout is only recorded as a failure: the result is still read and returned.
    EXPECT_TRUE(child.waitForFinished(30000)) << mode.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "the child crashed or was killed";
    return {child.exitCode(), QString::fromUtf8(child.readAllStandardOutput()),
            QString::fromUtf8(child.readAllStandardError())};
}

void xdotool(const QStringList& arguments) {
    runProgram(QStringLiteral("xdotool"), arguments);
}

QPoint screenPoint(QWidget* widget, int x, int y) {
    return widget->mapToGlobal(QPoint(x, y));
}

void LoadedWindow::SetUp() {
    m_host = makeWindowHost();
    // Set before load, so handlers raised during load, such as created, can already read the
    // window.
    m_events.window = &m_host->window();
    ASSERT_TRUE(m_host->load(mainWindowDefinition(), m_events));
    m_form = liveForm();
    ASSERT_NE(m_form, nullptr);
    // Clicks sent through xdotool need a window that is mapped and focused, so both waits must
    // finish first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form));
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_form));
}

void LoadedWindow::TearDown() {
    releaseWindows();
}

void LoadedWindow::clickAt(Control id) {
    QWidget* widget = controlWidget(id);
    ASSERT_NE(widget, nullptr);
    // The centre in the widget's own coordinates: for an 80x26 widget that is (40,13), then mapped
    // to screen pixels.
    const QPoint point = screenPoint(widget, widget->width() / 2, widget->height() / 2);
    xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace dd::test
