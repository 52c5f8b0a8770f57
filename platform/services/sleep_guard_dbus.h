// The Linux sleep guard's workings over buses of the caller's choosing: the desktop portal on
// `session`, else logind on `system`. Thread of the Qt event loop only; every call is answered
// there.
#pragma once

#include <QDBusConnection>

#include <chrono>
#include <memory>
#include <string>

namespace dd {

// SleepGuard runs one over the session and system buses; the tests run it over private ones.
// Asks the portal first (org.freedesktop.portal.Inhibit, suspend only, released by closing the
// Request it returns), and logind (Manager.Inhibit "sleep" in "block" mode, released by closing
// the fd it returns) when the portal is missing, refuses or does not answer in time. Either
// drops the hold when this process's bus connection or fd goes, so a crash never leaves it held.
class DBusSleepGuard {
  public:
    enum class Holder { None, Portal, Logind };
    // An answer that takes longer than this counts as a refusal.
    static constexpr std::chrono::milliseconds kAnswerTimeout{10'000};

    // who: the program's name, which logind lists the hold under.
    DBusSleepGuard(QDBusConnection session, QDBusConnection system, std::string who,
                   std::chrono::milliseconds answerTimeout = kAnswerTimeout);
    DBusSleepGuard(const DBusSleepGuard&) = delete;
    DBusSleepGuard& operator=(const DBusSleepGuard&) = delete;
    // Releases; a hold being asked for is released when its answer comes.
    ~DBusSleepGuard();

    // As SleepGuard's: return at once; what they ask is settled in the event loop.
    void hold(const std::string& why);
    void release();

    // Who holds the computer awake for this guard now, and whether an answer is awaited.
    Holder holder() const;
    bool asking() const;

    // What the guard holds and wants, shared with the answers still to come
    // (sleep_guard_linux.cpp).
    struct State;

  private:
    std::shared_ptr<State> m_state;
};

} // namespace dd
