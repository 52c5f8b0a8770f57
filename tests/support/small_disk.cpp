#include "tests/support/small_disk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dd::test {
namespace {

// Why this process may not mount a disk; empty once prepareProcess() has made that possible.
std::string& whyNoMount() {
    static std::string why = "SmallDisk::prepareProcess() was not called at the start of main";
    return why;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool writeProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int saved = errno;
    close(fd);
    errno = saved;
    return written;
}

// In its own user namespace the process holds every capability over its own files, the right
// to read and write past their permissions among them. A test that makes a folder unwritable
// must still see it refused, as the user would: keep the right to mount and nothing else.
bool keepOnlyTheRightToMount() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective = CAP_TO_MASK(CAP_SYS_ADMIN);
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].permitted = CAP_TO_MASK(CAP_SYS_ADMIN);
    return syscall(SYS_capset, &header, data) == 0;
}

// Mounts made from now on stay in this namespace.
bool stopPropagation() {
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace

void SmallDisk::prepareProcess() {
    std::string& why = whyNoMount();
    if (geteuid() == 0) {
        // Where even root may not have a namespace of its own, the mount is still made, visible
        // to the system until the destructor takes it down.
        if (unshare(CLONE_NEWNS) == 0) {
            stopPropagation();
        }
        why.clear();
        return;
    }
    // The user's own ids are mapped to themselves, so the test and every server it starts run
    // as the same user they would outside, and own the same files.
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        why = systemError("cannot make a user and mount namespace") +
              " (turned off by sysctl user.max_user_namespaces or "
              "kernel.unprivileged_userns_clone? or, on EINVAL, a thread had already started)";
        return;
    }
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
        !writeProcFile("/proc/self/gid_map", gid + " " + gid + " 1\n")) {
        why = systemError("cannot map the user's ids into its user namespace");
        return;
    }
    if (!stopPropagation()) {
        why = systemError("cannot make the mounts of the test's namespace private");
        return;
    }
    if (!keepOnlyTheRightToMount()) {
        why = systemError("cannot drop the capabilities a user namespace gives beyond mounting");
        return;
    }
    why.clear();
}

SmallDisk::SmallDisk(std::uint64_t bytes) {
    if (m_dir.path().empty()) {
        return;
    }
    if (!whyNoMount().empty()) {
        ADD_FAILURE() << "cannot mount a " << bytes << "-byte tmpfs: " << whyNoMount();
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        ADD_FAILURE() << "cannot mount a " << bytes << "-byte tmpfs on " << m_dir.path() << ": "
                      << std::strerror(errno) << " (this needs CAP_SYS_ADMIN)";
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk() {
    if (m_mounted) {
        umount2(m_dir.path().c_str(), MNT_DETACH);
    }
}

} // namespace dd::test
