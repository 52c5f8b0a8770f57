// The program's own sleep guard in a process of its own, on the buses its environment names
// (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS), for sleep_guard_test to kill while it holds.
//   sleep_guard_child [ms]   holds, says how long hold() took, and runs its event loop: until
//                            killed, or for ms milliseconds, then releases and ends with 0.
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/services/sleep_guard.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    dd::SleepGuard guard;
    const auto start = std::chrono::steady_clock::now();
    guard.hold("咚咚鸟录音工具正在录音");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("hold returned after %lld ms\n", static_cast<long long>(took.count()));
    std::fflush(stdout);
    const int runMs = argc > 1 ? std::atoi(argv[1]) : 0;
    if (runMs > 0) {
        QTimer::singleShot(runMs, &application, [&guard] {
            guard.release();
            QCoreApplication::quit();
        });
    }
    const int result = QCoreApplication::exec();
    std::printf("ended\n");
    std::fflush(stdout);
    return result;
}
