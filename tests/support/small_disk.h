// A small file system of the test's own: a tmpfs of a given size on a fresh directory, mounted in
// a mount namespace of the test process's own, so no mount outlives the test process and no one
// else sees it. Construct from the test's thread; prepareProcess() comes first, in main.
#pragma once

#include "tests/support/temp_dir.h"

#include <cstdint>
#include <string>

namespace dd::test {

class SmallDisk {
  public:
    // Gives the process the mount namespace the disks go in. Call at the start of main, while
    // the process has one thread: an ordinary user gets the right to mount only in a user
    // namespace of its own, which a process with more than one thread cannot enter, and the
    // namespace is the process's from then on, every test's and every child's. Root needs no
    // user namespace and gets only the mount namespace. A failure is kept for the SmallDisk
    // constructor to report, so the tests that need no disk still run.
    static void prepareProcess();

    // On failure (prepareProcess() not called or failed, or the mount refused): ADD_FAILURE()
    // with the reason, and mounted() false.
    explicit SmallDisk(std::uint64_t bytes);
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk();

    bool mounted() const { return m_mounted; }
    const std::string& path() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

  private:
    TempDir m_dir;
    bool m_mounted = false;
};

} // namespace dd::test
