// The event-loop services of the Qt window layer: message box, the wait that dispatches
// events, and the release of every window. UI thread only.
#include "platform/window/ui.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "application.h"
#include "form.h"
#include "message_boxes.h"
#include "qt_translation.h"
#include "platform/common/log.h"

namespace dd {

namespace {

// Counts the releases of the windows: a task runs only if no release came between its posting
// and its turn, so what was meant for released windows never reaches their successors.
std::atomic<unsigned> g_releases{0};

// The boxes showing now, innermost last; and whether the program has been told to end.
std::vector<QMessageBox*> g_openBoxes;
bool g_boxesEnded = false;

} // namespace

void qt::endMessageBoxes() {
    g_boxesEnded = true;
    for (QMessageBox* box : g_openBoxes) {
        box->accept();
    }
}

void showMessageBox(const std::string& text, const std::string& title) {
    if (g_boxesEnded) {
        logLine("not shown, the program is ending: " + title + " " + text);
        return;
    }
    qt::ensureApplication();
    // Qt's own words (the box's button) in the program's language; loaded with the first box,
    // not at start-up, as most runs never show one.
    qt::installQtTranslation();
    QMessageBox box(QMessageBox::Critical,
                    QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, nullptr);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    // Shown and waited for like waitProcessingEvents, not with exec(): a quit requested
    // earlier would make exec() return at once and take the box away unseen. Its close box and
    // Esc close it as OK does.
    bool finished = false;
    QObject::connect(&box, &QDialog::finished, [&finished] { finished = true; });
    g_openBoxes.push_back(&box);
    box.show();
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    g_openBoxes.erase(std::find(g_openBoxes.begin(), g_openBoxes.end(), &box));
}

void waitProcessingEvents(int ms) {
    if (ms <= 0) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_until(deadline); // no window, so no event to dispatch
        return;
    }
    // A timer set to the deadline wakes the blocking dispatch when no event comes first.
    // processEvents() instead of a nested QEventLoop: QCoreApplication::quit() ends every
    // running loop, and a quit request must not end this wait early.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (Clock::time_point now = Clock::now(); now <= deadline; now = Clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        wake.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void postToUiThread(std::function<void()> task) {
    // The application object lives until the process ends and posting to it is thread-safe;
    // without it there is no event loop to run the task.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || !task) {
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [task = std::move(task), posted = g_releases.load()] {
            if (g_releases.load() == posted) {
                task();
            }
        },
        Qt::QueuedConnection);
}

void releaseWindows() {
    g_releases.fetch_add(1);
    if (qt::Form* form = qt::Form::live()) {
        form->release();
    }
}

} // namespace dd
