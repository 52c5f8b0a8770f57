/*
 * Starts a child program with posix_spawnp and keeps its pid. start lays the caller's environment
 * entries over the inherited ones, sends stdout and stderr to one file opened for append, takes
 * stdin from /dev/null and resets the child's signals. running reaps the child without blocking
 * and remembers that it did. kill, waitForExit and the destructor all go through running, so no
 * call signals or waits on a pid once it has been reaped. The destructor asks with SIGTERM and,
 * after 5 s, forces SIGKILL.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace dd::test {

std::unique_ptr<Subprocess> Subprocess::start(const std::vector<std::string>& argv,
                                              const std::vector<std::string>& env,
                                              const std::string& outputPath) {
    std::vector<std::string> environment(env);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string current(*entry);
        // The name keeps its '=', so an override PULSE_SERVER=... replaces an inherited
        // PULSE_SERVER but not an inherited PULSE_SERVERX.
        const std::string name = current.substr(0, current.find('=') + 1);
        bool overridden = false;
        for (const std::string& e : env) {
            overridden = overridden || e.compare(0, name.size(), name) == 0;
        }
        if (!overridden) {
            // The caller's entries come first, followed by the inherited ones they do not
            // override.
            environment.push_back(current);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // Copies give posix_spawnp writable char*. Because the pointers point into these strings, the
    // vectors must not change until the spawn.
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (std::string& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    // With no path the output is dropped; with one, several children may append to the same log.
    const std::string output = outputPath.empty() ? "/dev/null" : outputPath;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // stderr becomes a copy of the file just opened on descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child starts with no signal blocked and every signal at its default, whatever the
    // caller does with them (the lab's server process blocks the ones it waits for).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawnp looks argv[0] up on PATH; a nonzero result leaves no child, so start returns
    // nullptr.
    const int error = posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return nullptr;
    }
    return std::unique_ptr<Subprocess>(new Subprocess(pid));
}

bool Subprocess::running() {
    if (m_reaped) {
        return false;
    }
    int status = 0;
    // Once waitpid has collected the child, the pid may belong to another process, so m_reaped
    // stops any further waitpid or kill on it.
    m_reaped = waitpid(m_pid, &status, WNOHANG) == m_pid;
    return !m_reaped;
}

bool Subprocess::kill(int signal) {
    return running() && ::kill(m_pid, signal) == 0;
}

bool Subprocess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Subprocess::~Subprocess() {
    if (!running()) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polled every 10 ms for at most 5 s.
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (running()) {
        ::kill(m_pid, SIGKILL);
        // A blocking wait after SIGKILL, so the child does not stay a zombie.
        waitpid(m_pid, nullptr, 0);
    }
}

} // namespace dd::test
