// The Linux sleep guard against mock services on private buses of the test's own: the desktop
// portal (tests/support/dbusmock/portal_inhibit.py) on one standing for the session bus, logind
// (python3-dbusmock's template) on one standing for the system bus. What the mocks were asked,
// and what they hold, is read from them over the bus; the guard's answers come in the Qt event
// loop, which the test runs with a bound. A copy of the program's own guard in a process of its
// own (sleep_guard_child) is killed while it holds.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/services/sleep_guard_dbus.h"
#include "tests/support/private_bus.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace dd::test {
namespace {

using namespace std::chrono_literals;
using Holder = DBusSleepGuard::Holder;
using Clock = std::chrono::steady_clock;

const std::string kWhy = "咚咚鸟录音工具正在录音";
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
// Everything here answers within milliseconds; the bound is for a loaded machine.
constexpr std::chrono::milliseconds kBound = 10s;

// Runs the event loop, where the guard's answers arrive, until done() or the bound; done() is
// asked with no event handled since the last turn.
template <typename Done> bool waitFor(Done done, std::chrono::milliseconds bound = kBound) {
    // The deadline is fixed once, before the first turn, so done() is always asked at least once;
    // a condition already true returns true even with a zero bound, and with the default 10 s
    // bound and 5 ms sleeps there are at most about two thousand turns.
    const auto deadline = Clock::now() + bound;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done()) {
            return true;
        }
        // The bound is checked only after done(), so a condition that turns true on the last turn
        // still counts; returning false lets the caller's ASSERT_TRUE report the timeout instead
        // of the test hanging.
        if (Clock::now() >= deadline) {
            return false;
        }
        // The short sleep keeps the loop from spinning while the mocks, in processes of their own,
        // work on the calls.
        std::this_thread::sleep_for(5ms);
    }
}

// The event loop runs for a while, so that what should not happen has had the time to.
void settle(std::chrono::milliseconds time) {
    // done() never holds, so the loop always runs the whole time and its false result is dropped;
    // tests call this before a count, so that a second Inhibit or Request.Close would already have
    // reached the mock.
    waitFor([] { return false; }, time);
}

// What this process writes to stderr while the object lives (the guard's log lines), shown on
// stderr again when it goes.
class CapturedLog {
  public:
    // m_path is built from m_dir, which works only because m_dir is declared before m_path;
    // reordering the fields would call file() on a TempDir not yet constructed.
    CapturedLog() : m_path(m_dir.file("stderr")) {
        // Flushing first keeps text written before the capture on the real stderr instead of in
        // the file.
        std::fflush(stderr);
        // The duplicate of the original descriptor 2 is what the destructor puts back.
        m_saved = ::dup(2);
        // O_TRUNC starts each capture empty, so a test's text() holds only what was written while
        // this object lived.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // A copy would restore descriptor 2 and close m_saved a second time, so copying is not
    // allowed.
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    // Flushing before restoring sends lines still in stdio's buffer to the file; the capture is
    // then printed on the real stderr, so the test's output shows the guard's log.
    ~CapturedLog() {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        std::fprintf(stderr, "[the guard's log]\n%s[end of log]\n", text().c_str());
    }

    // Each call flushes and rereads the whole file, so text() and has() see every line written so
    // far.
    std::string text() const {
        std::fflush(stderr);
        return readTextFile(m_path);
    }
    // Tests pass fragments of a log line, so this is a substring search over everything captured.
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

  private:
    TempDir m_dir;
    std::string m_path;
    int m_saved = -1;
};

// The fields follow the order of each structure that ListInhibitions returns; handle is the
// request's object path, the one a later Request.Close is expected to name.
struct Inhibition { // the portal mock's
    std::string handle;
    std::string caller;
    uint flags;
    std::string reason;
};

// These are the first four fields of a ListInhibitors entry; logindInhibitors reads the uid and
// pid too but does not keep them.
struct Inhibitor { // logind's
    std::string what;
    std::string who;
    std::string why;
    std::string mode;
};

// Only the first argument is kept, which is enough to tell "Inhibit" with "sleep" or a
// Request.Close for a given handle.
struct Call { // a mock's call log: the method and its first argument as text
    std::string method;
    std::string first;
};

// Object paths are tried first so that a path argument compares equal to Inhibition::handle as
// plain text.
std::string text(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path().toStdString();
    }
    return value.toString().toStdString();
}

// Each test gets two fresh private buses and its own probe connections, which ask the mocks what
// they hold apart from the guard's connections, so the callers the mocks record are the guard's
// own.
class SleepGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_session = PrivateBus::start();
        m_system = PrivateBus::start();
        // Without both buses, nothing below can run, so the test stops here.
        ASSERT_TRUE(m_session && m_system);
        m_sessionProbe = std::make_unique<QDBusConnection>(connect(m_session->address(), "probe"));
        m_systemProbe = std::make_unique<QDBusConnection>(connect(m_system->address(), "probe"));
        ASSERT_TRUE(m_sessionProbe->isConnected() && m_systemProbe->isConnected());
    }

    // The guard goes before the session connection it was given; then every named connection made
    // by connect() is closed with disconnectFromBus, since in Qt a named connection stays open
    // until that call.
    void TearDown() override {
        m_guard.reset();
        m_guardSession.reset();
        m_sessionProbe.reset();
        m_systemProbe.reset();
        for (const QString& name : m_connections) {
            QDBusConnection::disconnectFromBus(name);
        }
    }

    // The counter is static, so it runs on across all tests in the process, and each name is new
    // (e.g. "probe-1", "probe-2", then "guard-session-3"); a repeated name would hand back Qt's
    // existing connection under that name.
    QDBusConnection connect(const std::string& address, const char* role) {
        static int connections = 0;
        const QString name = QStringLiteral("%1-%2").arg(role).arg(++connections);
        m_connections.push_back(name);
        return QDBusConnection::connectToBus(QString::fromStdString(address), name);
    }

    // The guard under test, on the two private buses, or on buses that are not there.
    DBusSleepGuard& makeGuard(std::chrono::milliseconds timeout = DBusSleepGuard::kAnswerTimeout,
                              bool sessionBus = true, bool systemBus = true) {
        // The path is in a temporary directory where no bus listens, so a connection to it does
        // not connect, which is how the tests give the guard a missing bus.
        const std::string nowhere = "unix:path=" + m_nowhere.file("no-bus");
        // The session connection is kept in a member so that it lives beyond this call, as the
        // guard-gone test needs.
        m_guardSession = std::make_unique<QDBusConnection>(
            connect(sessionBus ? m_session->address() : nowhere, "guard-session"));
        const QDBusConnection system =
            connect(systemBus ? m_system->address() : nowhere, "guard-system");
        // "dongdong-recorder" is the who that the logind test expects, and the timeout bounds how
        // long the guard waits for the portal's answer.
        m_guard =
            std::make_unique<DBusSleepGuard>(*m_guardSession, system, "dongdong-recorder", timeout);
        return *m_guard;
    }

    // answer: "grant", "refuse" or "silent" (portal_inhibit.py).
    bool startPortal(const std::string& answer = "grant") {
        // The answer goes to the portal_inhibit template as a JSON parameter with -p.
        return m_session->startMock(kPortal.toStdString(),
                                    {"--session", "-t", dbusmockTemplate("portal_inhibit"), "-p",
                                     R"({"answer": ")" + answer + R"("})"});
    }
    bool startLogind() {
        return m_system->startMock(kLogind.toStdString(), {"--system", "-t", "logind"});
    }
    // A logind whose Inhibit says no, as one does to a caller its policy does not allow.
    bool startRefusingLogind() {
        // With no template, the mock is a bare object with the Manager interface; AddMethod then
        // gives it an Inhibit taking "ssss" and returning "h" whose body raises AccessDenied.
        if (!m_system->startMock(kLogind.toStdString(),
                                 {"--system", kLogind.toStdString(), kLogindPath.toStdString(),
                                  kLogindManager.toStdString()})) {
            return false;
        }
        const QDBusMessage added =
            call(*m_systemProbe, kLogind, kLogindPath, kMock, "AddMethod",
                 {QString(), QStringLiteral("Inhibit"), QStringLiteral("ssss"), QStringLiteral("h"),
                  QStringLiteral("raise dbus.exceptions.DBusException('not allowed', "
                                 "name='org.freedesktop.DBus.Error.AccessDenied')")});
        // This is true only if the mock accepted the new method.
        return added.type() == QDBusMessage::ReplyMessage;
    }

    // Any answer that is not a reply adds a non-fatal failure naming the method, path and error,
    // and the reply is still returned, so callers check its type themselves.
    static QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& path,
                             const QString& interface, const char* method,
                             const QVariantList& arguments = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(service, path, interface, QString::fromLatin1(method));
        message.setArguments(arguments);
        // QDBus::Block waits without running the event loop, so a probe query never delivers the
        // guard's own answers; only waitFor and settle advance the guard.
        const QDBusMessage reply = bus.call(message, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            ADD_FAILURE() << method << " on " << path.toStdString() << ": "
                          << reply.errorName().toStdString() << " "
                          << reply.errorMessage().toStdString();
        }
        return reply;
    }

    // On a failed call this gives an empty list, which a wait for empty() would take as released,
    // but call() has then already failed the test.
    std::vector<Inhibition> portalInhibitions() {
        std::vector<Inhibition> held;
        const QDBusMessage reply =
            call(*m_sessionProbe, kPortal, kPortalPath, kMock, "ListInhibitions");
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return held;
        }
        // The array comes wrapped in a QDBusArgument; each structure must be streamed in signature
        // order, and to its end, before the next one.
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QDBusObjectPath handle;
            QString caller;
            uint flags = 0;
            QString reason;
            list.beginStructure();
            list >> handle >> caller >> flags >> reason;
            list.endStructure();
            held.push_back(
                {handle.path().toStdString(), caller.toStdString(), flags, reason.toStdString()});
        }
        list.endArray();
        return held;
    }

    // Each entry has six fields; uid and pid must still be streamed for the structure to be read
    // to its end.
    std::vector<Inhibitor> logindInhibitors() {
        std::vector<Inhibitor> held;
        const QDBusMessage reply =
            call(*m_systemProbe, kLogind, kLogindPath, kLogindManager, "ListInhibitors");
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return held;
        }
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0;
            uint pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            held.push_back(
                {what.toStdString(), who.toStdString(), why.toStdString(), mode.toStdString()});
        }
        list.endArray();
        return held;
    }

    // Each GetCalls entry is a time, a method name and an array of variant arguments; the whole
    // array is read so the stream stays in step, but only the first argument is turned into text.
    static std::vector<Call> calls(QDBusConnection& bus, const QString& service,
                                   const QString& path) {
        std::vector<Call> log;
        const QDBusMessage reply = call(bus, service, path, kMock, "GetCalls");
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return log;
        }
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            qulonglong time = 0;
            QString method;
            list.beginStructure();
            list >> time >> method;
            std::string first;
            list.beginArray();
            for (bool isFirst = true; !list.atEnd(); isFirst = false) {
                QDBusVariant argument;
                list >> argument;
                if (isFirst) {
                    first = text(argument.variant());
                }
            }
            list.endArray();
            list.endStructure();
            log.push_back({method.toStdString(), first});
        }
        list.endArray();
        return log;
    }
    std::vector<Call> portalCalls() { return calls(*m_sessionProbe, kPortal, kPortalPath); }
    std::vector<Call> logindCalls() { return calls(*m_systemProbe, kLogind, kLogindPath); }

    // An empty first matches any first argument: for a log of Inhibit "", Request.Close "/a" and
    // Request.Close "/b", count(log, "Request.Close", "/a") is 1 and count(log, "Request.Close")
    // is 2.
    static int count(const std::vector<Call>& log, const std::string& method,
                     const std::string& first = {}) {
        int n = 0;
        for (const Call& c : log) {
            n += c.method == method && (first.empty() || c.first == first) ? 1 : 0;
        }
        return n;
    }

    // The program's own guard in a process of its own, on the two private buses (or on none).
    std::unique_ptr<Subprocess> startChild(bool buses = true, int runMs = 0) {
        // With runMs 0 the child holds until killed; its output goes to child.log in the same
        // directory.
        const std::string nowhere = "unix:path=" + m_nowhere.file("no-bus");
        return Subprocess::start(
            {DD_SLEEP_GUARD_CHILD, std::to_string(runMs)},
            {"DBUS_SESSION_BUS_ADDRESS=" + (buses ? m_session->address() : nowhere),
             "DBUS_SYSTEM_BUS_ADDRESS=" + (buses ? m_system->address() : nowhere)},
            m_nowhere.file("child.log"));
    }
    // The file is read again on each call, so it shows whatever the child has written by then; the
    // no-bus child test expects the guard's log lines there too.
    std::string childOutput() const { return readTextFile(m_nowhere.file("child.log")); }

    std::unique_ptr<PrivateBus> m_session;
    std::unique_ptr<PrivateBus> m_system;
    std::unique_ptr<QDBusConnection> m_sessionProbe;
    std::unique_ptr<QDBusConnection> m_systemProbe;
    std::unique_ptr<QDBusConnection> m_guardSession;
    std::unique_ptr<DBusSleepGuard> m_guard;
    std::vector<QString> m_connections;
    // This is declared last, so it is the first member destroyed.
    TempDir m_nowhere; // where no bus is, and the child's output
};

TEST_F(SleepGuardTest, ThePortalHoldsSuspendOnlyUntilItsRequestIsClosedAndLogindIsNotAsked) {
    ASSERT_TRUE(startPortal());
    ASSERT_TRUE(startLogind());
    CapturedLog log;
    DBusSleepGuard& guard = makeGuard();
    guard.hold(kWhy);
    ASSERT_TRUE(waitFor([&] { return guard.holder() == Holder::Portal; }));

    const std::vector<Inhibition> held = portalInhibitions();
    ASSERT_EQ(held.size(), 1u);
    // The portal records the unique name of the connection that asked, which here is the guard's
    // session connection, not the probe.
    EXPECT_EQ(held[0].caller, m_guardSession->baseService().toStdString());
    EXPECT_EQ(held[0].flags, 4u) << "suspend only: the session may still go idle and lock";
    EXPECT_EQ(held[0].reason, kWhy);
    EXPECT_EQ(count(portalCalls(), "Inhibit", ""), 1) << "asked once, for no window";
    EXPECT_EQ(count(logindCalls(), "Inhibit"), 0);

    // release() changes holder() at once, while the Close reaches the mock later, hence the wait
    // below.
    guard.release();
    EXPECT_EQ(guard.holder(), Holder::None);
    ASSERT_TRUE(waitFor([&] { return portalInhibitions().empty(); }));
    EXPECT_EQ(count(portalCalls(), "Request.Close", held[0].handle), 1);
    settle(100ms);
    EXPECT_EQ(count(portalCalls(), "Request.Close"), 1);
    EXPECT_TRUE(logindInhibitors().empty());
    // Everything the process wrote to stderr since log was made is compared against "".
    EXPECT_EQ(log.text(), "") << "a hold granted and let go of is not worth a line";
}

// No portal is started here, so its name is unknown on the session bus and the guard falls back to
// logind.
TEST_F(SleepGuardTest, WithoutAPortalLogindHoldsUntilItsFdIsClosed) {
    ASSERT_TRUE(startLogind());
    CapturedLog log;
    DBusSleepGuard& guard = makeGuard();
    guard.hold(kWhy);
    ASSERT_TRUE(waitFor([&] { return guard.holder() == Holder::Logind; }));
    const std::vector<Inhibitor> held = logindInhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].what, "sleep");
    EXPECT_EQ(held[0].who, "dongdong-recorder");
    EXPECT_EQ(held[0].why, kWhy);
    EXPECT_EQ(held[0].mode, "block");
    EXPECT_TRUE(log.has("the desktop portal did not keep the computer awake "
                        "(org.freedesktop.DBus.Error.ServiceUnknown"));

    // The mock drops an inhibitor when the last copy of its fd is closed: it is, at release.
    guard.release();
    EXPECT_EQ(guard.holder(), Holder::None);
    EXPECT_TRUE(waitFor([&] { return logindInhibitors().empty(); }));
    EXPECT_EQ(count(logindCalls(), "Inhibit"), 1);
}

TEST_F(SleepGuardTest, APortalThatRefusesIsLoggedAndLogindHolds) {
    ASSERT_TRUE(startPortal("refuse"));
    ASSERT_TRUE(startLogind());
    CapturedLog log;
    DBusSleepGuard& guard = makeGuard();
    guard.hold(kWhy);
    ASSERT_TRUE(waitFor([&] { return guard.holder() == Holder::Logind; }));
    EXPECT_EQ(logindInhibitors().size(), 1u);
    EXPECT_TRUE(log.has("the desktop portal did not keep the computer awake "
                        "(org.freedesktop.portal.Error.NotAllowed: inhibiting is not allowed "
                        "here); asking logind"));
    guard.release();
    EXPECT_TRUE(waitFor([&] { return logindInhibitors().empty(); }));
}

// The guard's 300 ms timeout runs out before the silent portal replies; asking() is true right
// after hold() because no answer has been handled yet.
TEST_F(SleepGuardTest, APortalThatDoesNotAnswerInTimeIsLeftForLogind) {
    ASSERT_TRUE(startPortal("silent"));
    ASSERT_TRUE(startLogind());
    CapturedLog log;
    DBusSleepGuard& guard = makeGuard(300ms);
    guard.hold(kWhy);
    EXPECT_TRUE(guard.asking());
    ASSERT_TRUE(waitFor([&] { return guard.holder() == Holder::Logind; }));
    EXPECT_TRUE(log.has("org.freedesktop.DBus.Error.NoReply")) << log.text();
    // The portal is asked once and not asked again after the timeout.
    EXPECT_EQ(count(portalCalls(), "Inhibit"), 1);
    guard.release();
    EXPECT_TRUE(waitFor([&] { return logindInhibitors().empty(); }));
}

// No portal is started and logind refuses, so both ways fail, and asking() ends false with nothing
// held.
TEST_F(SleepGuardTest, ALogindThatRefusesIsLoggedAndNothingHolds) {
    ASSERT_TRUE(startRefusingLogind());
    CapturedLog log;
    DBusSleepGuard& guard = makeGuard();
    guard.hold(kWhy);
    ASSERT_TRUE(waitFor([&] { return !guard.asking(); }));
    EXPECT_EQ(guard.holder(), Holder::None);
    // "sleep" is the first argument of logind's Inhibit, the what that is held.
    EXPECT_EQ(count(logindCalls(), "Inhibit", "sleep"), 1);
    EXPECT_TRUE(log.has("logind did not keep the computer awake "
                        "(org.freedesktop.DBus.Error.AccessDenied: not allowed); the computer may "
                        "go to sleep during this recording"))
        << log.text();
    guard.release(); // nothing to let go of
    EXPECT_EQ(guard.holder(), Holder::None);
}

// Both buses are up but neither name is on them.
TEST_F(SleepGuardTest, WithNeitherServiceNothingHoldsAndTheLogSaysSo) {
    CapturedLog log;
    DBusSleepGuard& guard = makeGuard();
    guard.hold(kWhy);
    ASSERT_TRUE(waitFor([&] { return !guard.asking(); }));
    EXPECT_EQ(guard.holder(), Holder::None);
    EXPECT_TRUE(log.has("(org.freedesktop.DBus.Error.ServiceUnknown")) << log.text();
    EXPECT_TRUE(log.has("logind did not keep the computer awake")) << log.text();
    EXPECT_TRUE(log.has("the computer may go to sleep during this recording")) << log.text();
}

// Both connections point where no bus is, so no call is sent and hold() has nothing to wait for;
// the 1 s bound checks that it does not block.
TEST_F(SleepGuardTest, WithNoBusAtAllHoldReturnsAtOnceAndTheLogSaysSo) {
    CapturedLog log;
    DBusSleepGuard& guard = makeGuard(DBusSleepGuard::kAnswerTimeout, false, false);
    const auto start = Clock::now();
    guard.hold(kWhy);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_FALSE(guard.asking()) << "nothing to wait for";
    EXPECT_EQ(guard.holder(), Holder::None);
    EXPECT_TRUE(log.has("no session bus for the desktop portal")) << log.text();
    EXPECT_TRUE(log.has("no system bus for logind")) << log.text();
    guard.release();
}

// When the grant arrives after the release, the guard closes the request it was granted and asks
// logind nothing.
TEST_F(SleepGuardTest, AReleaseWhileThePortalIsAskedClosesTheRequestWhenItComes) {
    ASSERT_TRUE(startPortal());
    ASSERT_TRUE(startLogind());
    DBusSleepGuard& guard = makeGuard();
    guard.hold(kWhy);
    guard.release(); // no event handled in between: the answer is still to come
    EXPECT_TRUE(guard.asking());
    ASSERT_TRUE(waitFor([&] { return !guard.asking(); }));
    EXPECT_EQ(guard.holder(), Holder::None);
    EXPECT_TRUE(waitFor([&] { return count(portalCalls(), "Request.Close") == 1; }));
    EXPECT_TRUE(portalInhibitions().empty());
    EXPECT_EQ(count(portalCalls(), "Inhibit"), 1);
    EXPECT_EQ(count(logindCalls(), "Inhibit"), 0) << "a release is no reason to ask logind";
}

TEST_F(SleepGuardTest, AReleaseWhileLogindIsAskedClosesTheFdWhenItComes) {
    ASSERT_TRUE(startLogind());
    // With no session bus, hold() asks logind at once: its answer is still to come below.
    CapturedLog log;
    DBusSleepGuard& guard = makeGuard(DBusSleepGuard::kAnswerTimeout, false, true);
    guard.hold(kWhy);
    guard.release();
    EXPECT_TRUE(guard.asking());
    ASSERT_TRUE(waitFor([&] { return !guard.asking(); }));
    EXPECT_EQ(guard.holder(), Holder::None);
    EXPECT_EQ(count(logindCalls(), "Inhibit"), 1);
    EXPECT_TRUE(waitFor([&] { return logindInhibitors().empty(); }));
}

// A release and two more holds, all before the first answer, leave a single hold asked for once;
// the two releases then close it once.
TEST_F(SleepGuardTest, AHoldAskedForAgainBeforeTheAnswerIsKeptAndAskedOnce) {
    ASSERT_TRUE(startPortal());
    DBusSleepGuard& guard = makeGuard();
    guard.hold(kWhy);
    guard.release();
    guard.hold(kWhy);
    guard.hold(kWhy);
    ASSERT_TRUE(waitFor([&] { return guard.holder() == Holder::Portal; }));
    settle(100ms);
    EXPECT_EQ(count(portalCalls(), "Inhibit"), 1);
    EXPECT_EQ(portalInhibitions().size(), 1u);

    guard.release();
    guard.release();
    ASSERT_TRUE(waitFor([&] { return portalInhibitions().empty(); }));
    settle(100ms);
    EXPECT_EQ(count(portalCalls(), "Request.Close"), 1);
}

// m_guardSession stays open after the guard is reset, so the grant still arrives on that
// connection and the request is closed.
TEST_F(SleepGuardTest, AGuardGoneBeforeItsAnswerLetsGoWhenTheAnswerComes) {
    ASSERT_TRUE(startPortal());
    makeGuard().hold(kWhy);
    m_guard.reset();
    ASSERT_TRUE(waitFor([&] { return count(portalCalls(), "Request.Close") == 1; }));
    EXPECT_TRUE(portalInhibitions().empty());
}

// The process ends without a word while the portal holds for it: the portal drops the hold
// when the caller's connection to the bus goes.
TEST_F(SleepGuardTest, AProgramKilledWhileThePortalHoldsLeavesNothingHeld) {
    ASSERT_TRUE(startPortal());
    ASSERT_TRUE(startLogind());
    std::unique_ptr<Subprocess> child = startChild();
    ASSERT_TRUE(child);
    // On a timeout the child's output is shown with the failure.
    ASSERT_TRUE(waitFor([&] { return portalInhibitions().size() == 1; })) << childOutput();
    // This is the unique name of the child's session connection, which the mock's CallerLeft
    // record names when it goes.
    const std::string caller = portalInhibitions().at(0).caller;
    EXPECT_EQ(count(logindCalls(), "Inhibit"), 0);

    ASSERT_TRUE(child->kill(SIGKILL));
    ASSERT_TRUE(child->waitForExit(5s));
    EXPECT_TRUE(waitFor([&] { return portalInhibitions().empty(); }));
    EXPECT_EQ(count(portalCalls(), "CallerLeft", caller), 1);
    // SIGKILL gives the child no turn of its event loop, so only the caller leaving the bus ends
    // the hold.
    EXPECT_EQ(count(portalCalls(), "Request.Close"), 0) << "nothing had the time to close it";
}

// The same with logind holding: the kernel closes the process's fd, and logind sees it closed.
TEST_F(SleepGuardTest, AProgramKilledWhileLogindHoldsLeavesNothingHeld) {
    ASSERT_TRUE(startLogind());
    std::unique_ptr<Subprocess> child = startChild();
    ASSERT_TRUE(child);
    ASSERT_TRUE(waitFor([&] { return logindInhibitors().size() == 1; })) << childOutput();

    ASSERT_TRUE(child->kill(SIGKILL));
    ASSERT_TRUE(child->waitForExit(5s));
    EXPECT_TRUE(waitFor([&] { return logindInhibitors().empty(); }));
}

// The program's guard on the buses its environment names, when they are not there: hold()
// returns at once, the log says why nothing holds, and the program goes on to its end.
TEST_F(SleepGuardTest, TheProgramsGuardWithNoBusGoesOnAndSaysSo) {
    // On absent buses the child holds, runs 200 ms, releases and quits with 0.
    std::unique_ptr<Subprocess> child = startChild(false, 200);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->waitForExit(kBound)) << childOutput();
    const std::string output = childOutput();
    EXPECT_NE(output.find("no session bus for the desktop portal"), std::string::npos) << output;
    EXPECT_NE(output.find("no system bus for logind"), std::string::npos) << output;
    EXPECT_NE(output.find("ended"), std::string::npos) << output;
    const auto at = output.find("hold returned after ");
    ASSERT_NE(at, std::string::npos) << output;
    // 20 is the length of "hold returned after "; stoi reads the leading digits, e.g. "37 ms"
    // gives 37.
    EXPECT_LT(std::stoi(output.substr(at + 20)), 1000) << output;
}

} // namespace
} // namespace dd::test

int main(int argc, char** argv) {
    // The guard's answers are delivered by Qt's event loop, which needs the application object.
    QCoreApplication application(argc, argv);
    // The application object is made before this and lives through RUN_ALL_TESTS, so every test's
    // event loop has it.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
