// A D-Bus bus of the test's own (dbus-daemon, no service started on demand) with mock services
// on it, standing for the session or the system bus; never a real one. Use from the test's thread.
#pragma once

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dd::test {

class PrivateBus {
  public:
    // Starts the daemon and returns once it answers. On failure: ADD_FAILURE() with its output,
    // and nullptr. Never skips.
    static std::unique_ptr<PrivateBus> start();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // Stops the mocks, then the daemon, and removes the directory.
    ~PrivateBus();

    // "unix:path=…", for DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& address() const { return m_address; }
    // The daemon's and every mock's output, the mocks' logs of the calls they took included.
    std::string logPath() const { return m_dir.file("bus.log"); }

    // Starts `python3 -m dbusmock <args>` (python3-dbusmock) with both bus variables naming this
    // bus, and returns once it owns name. args name a template (`-t logind`, or the path of a
    // template file such as dbusmockTemplate("portal_inhibit")) or a name, path and interface.
    // On failure: ADD_FAILURE() with the output, and false.
    bool startMock(const std::string& name, const std::vector<std::string>& args);
    // Whether a connection owns name now, as the daemon says (dbus-send); false also when the
    // daemon does not answer.
    bool hasOwner(const std::string& name) const;

  private:
    PrivateBus() = default;
    std::string output() const;

    TempDir m_dir;
    std::string m_address;
    std::unique_ptr<Subprocess> m_daemon;
    std::vector<std::unique_ptr<Subprocess>> m_mocks;
};

// The lab's own python3-dbusmock templates (tests/support/dbusmock/<name>.py), as a path that
// `-t` takes: "portal_inhibit", the desktop portal's Inhibit with the ends of its holds logged.
std::string dbusmockTemplate(const std::string& name);

} // namespace dd::test
