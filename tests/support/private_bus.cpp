/*
 * Runs a dbus-daemon of its own from a configuration written into a temporary directory, then
 * starts python-dbusmock processes on it. Both start and startMock launch a process and then poll
 * hasOwner until the expected name is on the bus, the process exits, or the start timeout passes.
 * hasOwner asks the daemon through a dbus-send child and reads its reply. The daemon and every
 * mock write to one shared log, which is reported on failure.
 */
#include "tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace dd::test {

namespace {

using namespace std::chrono_literals;

// Generous for a loaded machine: python3 and dbus-python take a good part of a second to start.
constexpr auto kStartTimeout = 20s;
// Each poll spawns a dbus-send, so a full timeout means about a thousand of them at most.
constexpr auto kPollInterval = 20ms;

// A session bus's rules, with no <servicedir>: a name nobody owns is an error at once, never a
// program of the machine's started on demand (a real portal, say).
std::string configuration(const std::string& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

} // namespace

std::unique_ptr<PrivateBus> PrivateBus::start() {
    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    // An empty path means the temporary directory could not be made.
    if (bus->m_dir.path().empty()) {
        return nullptr;
    }
    const std::string config = bus->m_dir.file("bus.conf");
    if (!writeTextFile(config, configuration(bus->m_dir.file("bus")))) {
        ADD_FAILURE() << "cannot write " << config;
        return nullptr;
    }
    // Built from the same socket path that the configuration's listen element names.
    bus->m_address = "unix:path=" + bus->m_dir.file("bus");
    bus->m_daemon = Subprocess::start(
        {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--nosyslog"}, {},
        bus->logPath());
    if (!bus->m_daemon) {
        ADD_FAILURE() << "cannot run dbus-daemon";
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The daemon's own name only answers once it accepts connections on the socket.
    while (!bus->hasOwner("org.freedesktop.DBus")) {
        if (!bus->m_daemon->running() || std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "dbus-daemon does not answer: " << bus->output();
            return nullptr;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return bus;
}

PrivateBus::~PrivateBus() {
    // Mocks go before the daemon they are connected to.
    m_mocks.clear();
    m_daemon.reset();
}

bool PrivateBus::startMock(const std::string& name, const std::vector<std::string>& args) {
    // Debian's python3, where python3-dbusmock is, whatever python3 comes first in PATH.
    std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Both variables name this bus, so a mock that wants the system bus, such as a logind
    // template, lands here too.
    std::unique_ptr<Subprocess> mock = Subprocess::start(
        argv, {"DBUS_SESSION_BUS_ADDRESS=" + m_address, "DBUS_SYSTEM_BUS_ADDRESS=" + m_address},
        logPath());
    if (!mock) {
        ADD_FAILURE() << "cannot run /usr/bin/python3 -m dbusmock";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!hasOwner(name)) {
        if (!mock->running() || std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the mock of " << name << " did not come on the bus: " << output();
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // Kept only once its name is on the bus; a failed mock is destroyed on return.
    m_mocks.push_back(std::move(mock));
    return true;
}

bool PrivateBus::hasOwner(const std::string& name) const {
    // The --print-reply=literal option prints "boolean true" or "boolean false", and the 2000 ms
    // reply timeout bounds a daemon that hangs.
    const std::string command = "dbus-send --bus='" + m_address +
                                "' --print-reply=literal --reply-timeout=2000 "
                                "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                "org.freedesktop.DBus.NameHasOwner string:'" +
                                name + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    std::string text;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    // Needs both a clean exit and a true reply, so an error reply or a dbus-send that cannot
    // connect gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           text.find("boolean true") != std::string::npos;
}

std::string PrivateBus::output() const {
    return readTextFile(logPath());
}

std::string dbusmockTemplate(const std::string& name) {
    // For example, "portal_inhibit" gives DD_TEST_SUPPORT_DIR followed by
    // "/dbusmock/portal_inhibit.py".
    return std::string(DD_TEST_SUPPORT_DIR) + "/dbusmock/" + name + ".py";
}

} // namespace dd::test
