// A program run under ptrace and killed (SIGKILL, as a crash or kill -9 ends it) just as it
// enters its nth call of given system calls: the moment a test needs to interrupt, every run
// alike, without timing. Linux only; use from the test's thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace dd::test {

struct KilledAtSyscall {
    enum class End {
        Killed, // at the nth call, before the kernel ran it
        Exited, // it made fewer calls and ended by itself: exitStatus
        Failed, // it could not be traced or did not end in time: why
    };
    End end = End::Failed;
    int exitStatus = -1;
    std::string why;
};

// Runs argv (argv[0] a path) with stdout and stderr appended to outputPath, counting its entries
// into any of syscalls (SYS_ numbers); kills it at entry nth (from 1). Gives up (Failed) after
// timeout, killing it.
KilledAtSyscall runKilledAtSyscall(const std::vector<std::string>& argv,
                                   const std::vector<long>& syscalls, int nth,
                                   const std::string& outputPath,
                                   std::chrono::milliseconds timeout);

} // namespace dd::test
