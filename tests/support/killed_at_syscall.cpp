#include "tests/support/killed_at_syscall.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace dd::test {
namespace {

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Waits for the next stop or the end of pid until deadline; false when it did not come.
bool waitForChild(pid_t pid, int& status, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            return true;
        }
        if (got < 0 && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // A traced child stops at every system call: it is back within microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

KilledAtSyscall failed(pid_t pid, const std::string& why) {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return KilledAtSyscall{KilledAtSyscall::End::Failed, -1, why};
}

} // namespace

KilledAtSyscall runKilledAtSyscall(const std::vector<std::string>& argv,
                                   const std::vector<long>& syscalls, int nth,
                                   const std::string& outputPath,
                                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Everything the child needs is made before the fork: after it, in a process that may have
    // threads, the child makes system calls only.
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (std::string& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);
    // The child's environment, but with LeakSanitizer off in a sanitizer build: it stops the
    // world through ptrace itself, which a process already traced cannot do, and it would end
    // the child with its own exit code.
    std::vector<std::string> environment;
    std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) == 0) {
            sanitizer = std::string(*variable) + ":detect_leaks=0";
        } else {
            environment.emplace_back(*variable);
        }
    }
    environment.push_back(sanitizer);
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const int output = ::open(outputPath.empty() ? "/dev/null" : outputPath.c_str(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (output < 0) {
        return failed(-1, systemError("cannot open " + outputPath));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output, 1);
        dup2(output, 2);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(126);
        }
        execve(argp[0], argp.data(), envp.data()); // stops with SIGTRAP once it is loaded
        _exit(127);
    }
    ::close(output);
    if (pid < 0) {
        return failed(-1, systemError("cannot fork"));
    }
    int status = 0;
    if (!waitForChild(pid, status, deadline) || !WIFSTOPPED(status)) {
        return failed(pid, "the child did not stop at its start (tracing refused?)");
    }
    // Syscall stops are told apart from signals by bit 0x80; the child dies with the tracer.
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0) {
        return failed(pid, systemError("PTRACE_SETOPTIONS"));
    }
    int entries = 0;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(std::intptr_t{signal})) !=
            0) {
            return failed(pid, systemError("PTRACE_SYSCALL"));
        }
        signal = 0;
        if (!waitForChild(pid, status, deadline)) {
            return failed(pid, "the child did not end in time");
        }
        if (WIFEXITED(status)) {
            return KilledAtSyscall{KilledAtSyscall::End::Exited, WEXITSTATUS(status), {}};
        }
        if (WIFSIGNALED(status)) {
            return failed(-1, "the child died of signal " + std::to_string(WTERMSIG(status)));
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status); // its own, passed on
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <=
            0) {
            return failed(pid, systemError("PTRACE_GET_SYSCALL_INFO"));
        }
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY ||
            std::find(syscalls.begin(), syscalls.end(), static_cast<long>(info.entry.nr)) ==
                syscalls.end()) {
            continue;
        }
        if (++entries == nth) {
            ::kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) == pid && !WIFSIGNALED(status) && !WIFEXITED(status)) {
            }
            return KilledAtSyscall{KilledAtSyscall::End::Killed, -1, {}};
        }
    }
}

} // namespace dd::test
