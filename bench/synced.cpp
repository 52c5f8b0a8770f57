// bench_synced: runs a program and forces the file it writes to the device once a second, as the
// recorder does with its spool, so that a peer that never syncs can be measured with the same
// durability:
//
//   bench_synced FILE -- PROGRAM [ARG]...
//
// SIGINT and SIGTERM are passed on to the program; bench_synced ends when it does, with its exit
// code. Under bench_rusage the figures are those of both processes together.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// What is left from now until an absolute time on the monotonic clock, never negative.
timespec until(const timespec& when) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (when.tv_sec - now.tv_sec) * 1000000000LL + (when.tv_nsec - now.tv_nsec);
    if (left < 0) {
        left = 0;
    }
    return timespec{static_cast<time_t>(left / 1000000000LL),
                    static_cast<long>(left % 1000000000LL)};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: bench_synced FILE -- PROGRAM [ARG]...\n");
        return 2;
    }
    const char* file = argv[1];
    // Blocked before the fork; the program gets them back unblocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGCHLD);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &signals, &previous);
    const pid_t child = fork();
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        execvp(argv[3], argv + 3);
        std::perror("bench_synced: exec");
        _exit(127);
    }
    if (child < 0) {
        std::perror("bench_synced: fork");
        return 1;
    }
    int fd = -1;
    int syncFailures = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    ++next.tv_sec;
    for (;;) {
        const timespec wait = until(next);
        const int signal = sigtimedwait(&signals, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM) {
            kill(child, signal);
            continue;
        }
        int status = 0;
        if (signal == SIGCHLD && waitpid(child, &status, WNOHANG) == child) {
            if (fd >= 0) {
                close(fd);
            }
            if (syncFailures > 0) {
                std::fprintf(stderr, "bench_synced: %d syncs failed\n", syncFailures);
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (signal < 0 && errno == EAGAIN) {
            ++next.tv_sec;
            if (fd < 0) {
                fd = open(file, O_RDONLY | O_CLOEXEC); // once the program has made it
            }
            if (fd >= 0 && fdatasync(fd) != 0) {
                ++syncFailures;
            }
        }
    }
}
