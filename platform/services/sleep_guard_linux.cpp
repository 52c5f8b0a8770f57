// The sleep guard on Linux: the desktop portal on the session bus, else logind on the system bus,
// through Qt D-Bus. Every call is asynchronous and answered in the Qt event loop.
#include "platform/services/sleep_guard.h"
#include "platform/services/sleep_guard_dbus.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/common/log.h"

namespace dd {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
// The portal's flag for "suspending the session": logging out, switching user and the idle
// flag are left alone, so the screen may still lock and blank.
constexpr uint kInhibitSuspend = 4;

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");

constexpr char kMaySleep[] = "; the computer may go to sleep during this recording";

std::string text(const QDBusError& error) {
    return (error.name() + QStringLiteral(": ") + error.message()).toStdString();
}

// Runs answered(watcher) on this thread's event loop once the call is answered (or has timed
// out), then lets the watcher go. Nothing waits for it.
template <typename Answered> void whenAnswered(const QDBusPendingCall& call, Answered answered) {
    auto* watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                         answered(*finished);
                         finished->deleteLater();
                     });
}

} // namespace

// Shared with the answers still to come, which may outlive the guard: an answer that comes after
// the guard has gone finds nothing wanted and lets go of what it was given.
struct DBusSleepGuard::State {
    State(QDBusConnection sessionBus, QDBusConnection systemBus, std::string name, int timeout)
        : session(std::move(sessionBus)), system(std::move(systemBus)), who(std::move(name)),
          timeoutMs(timeout) {}

    QDBusConnection session;
    QDBusConnection system;
    std::string who;
    int timeoutMs;
    std::string why;
    bool wanted = false; // what was last asked of the guard: hold or release
    bool asking = false; // a call for a hold is on its way; its answer settles the rest
    QString request;     // the portal's Request, while the portal holds
    int fd = -1;         // logind's inhibitor, while logind holds
};

namespace {

using State = std::shared_ptr<DBusSleepGuard::State>;

void askLogind(const State& state);

// Ends whatever holds now. The portal's Request is closed without waiting for its answer.
void letGo(DBusSleepGuard::State& state) {
    if (!state.request.isEmpty()) {
        const QDBusMessage close = QDBusMessage::createMethodCall(
            kPortalService, state.request, kPortalRequest, QStringLiteral("Close"));
        whenAnswered(state.session.asyncCall(close, state.timeoutMs),
                     [](const QDBusPendingCallWatcher& answer) {
                         if (answer.isError()) {
                             logLine("the desktop portal did not end the hold on sleep (" +
                                     text(answer.error()) + ")");
                         }
                     });
        state.request.clear();
    }
    if (state.fd >= 0) {
        ::close(state.fd);
        state.fd = -1;
    }
}

void askPortal(const State& state) {
    if (!state->session.isConnected()) {
        logLine("no session bus for the desktop portal (" + text(state->session.lastError()) +
                "); asking logind to keep the computer awake");
        askLogind(state);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInhibit,
                                                       QStringLiteral("Inhibit"));
    call << QString() << kInhibitSuspend
         << QVariantMap{{QStringLiteral("reason"), QString::fromStdString(state->why)}};
    state->asking = true;
    whenAnswered(state->session.asyncCall(call, state->timeoutMs),
                 [state](const QDBusPendingCallWatcher& answer) {
                     state->asking = false;
                     const QDBusPendingReply<QDBusObjectPath> reply = answer;
                     if (reply.isError()) {
                         if (state->wanted) {
                             logLine("the desktop portal did not keep the computer awake (" +
                                     text(reply.error()) + "); asking logind");
                             askLogind(state);
                         }
                         return;
                     }
                     state->request = reply.value().path();
                     if (!state->wanted) {
                         letGo(*state); // released while it was being asked for
                     }
                 });
}

void askLogind(const State& state) {
    if (!state->system.isConnected()) {
        logLine("no system bus for logind (" + text(state->system.lastError()) + ")" + kMaySleep);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QString::fromStdString(state->who)
         << QString::fromStdString(state->why) << QStringLiteral("block");
    state->asking = true;
    whenAnswered(state->system.asyncCall(call, state->timeoutMs),
                 [state](const QDBusPendingCallWatcher& answer) {
                     state->asking = false;
                     const QDBusPendingReply<QDBusUnixFileDescriptor> reply = answer;
                     if (reply.isError()) {
                         logLine("logind did not keep the computer awake (" + text(reply.error()) +
                                 ")" + kMaySleep);
                         return;
                     }
                     // A copy of our own, closed on release; Qt's goes with the reply. Not
                     // inherited by any program this one might start.
                     state->fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
                     if (state->fd < 0) {
                         logLine(std::string("logind's hold on sleep came without its file "
                                             "descriptor") +
                                 kMaySleep);
                         return;
                     }
                     if (!state->wanted) {
                         letGo(*state); // released while it was being asked for
                     }
                 });
}

} // namespace

DBusSleepGuard::DBusSleepGuard(QDBusConnection session, QDBusConnection system, std::string who,
                               std::chrono::milliseconds answerTimeout)
    : m_state(std::make_shared<State>(std::move(session), std::move(system), std::move(who),
                                      static_cast<int>(answerTimeout.count()))) {}

DBusSleepGuard::~DBusSleepGuard() {
    release();
}

void DBusSleepGuard::hold(const std::string& why) {
    m_state->wanted = true;
    m_state->why = why;
    if (m_state->asking || holder() != Holder::None) {
        return;
    }
    askPortal(m_state);
}

void DBusSleepGuard::release() {
    m_state->wanted = false;
    letGo(*m_state);
}

DBusSleepGuard::Holder DBusSleepGuard::holder() const {
    return !m_state->request.isEmpty() ? Holder::Portal
           : m_state->fd >= 0          ? Holder::Logind
                                       : Holder::None;
}

bool DBusSleepGuard::asking() const {
    return m_state->asking;
}

// The guard proper: the session and system buses, connected at the first hold, when the
// application's event loop, which answers the calls, is there.
struct SleepGuard::Impl {
    std::unique_ptr<DBusSleepGuard> guard;
};

SleepGuard::SleepGuard() : m_impl(std::make_unique<Impl>()) {}

SleepGuard::~SleepGuard() = default;

void SleepGuard::hold(const std::string& why) {
    if (!m_impl->guard) {
        m_impl->guard = std::make_unique<DBusSleepGuard>(
            QDBusConnection::sessionBus(), QDBusConnection::systemBus(), "dongdong-recorder");
    }
    m_impl->guard->hold(why);
}

void SleepGuard::release() {
    if (m_impl->guard) {
        m_impl->guard->release();
    }
}

} // namespace dd
