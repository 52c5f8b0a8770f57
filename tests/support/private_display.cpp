#include "tests/support/private_display.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace dd::test {

namespace {

// One try: Xvfb's number for the display it serves, and its pid; -1 when it did not start.
pid_t launchXvfb(std::string& display) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return -1;
    }
    const pid_t server = fork();
    if (server == 0) {
        close(pipeEnds[0]);
        // Never outlives its parent, however that ends; SIGKILL because a server still starting
        // up can lose a SIGTERM.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // The server picks a free display number and writes it into the pipe once it serves.
        // -noreset: by default the server resets whenever its last client goes, and a client
        // that connects meanwhile is refused; a short check of ours followed by the window
        // manager's start hit that window often enough (openbox "failed to open the display"
        // in 4 of 30 starts of two labs at once).
        const std::string fd = std::to_string(pipeEnds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    display.clear();
    char c = 0;
    while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') {
        display += c;
    }
    close(pipeEnds[0]);
    return server;
}

} // namespace

pid_t startPrivateXServer() {
    std::string display;
    const pid_t server = launchXvfb(display);
    if (server > 0 && !display.empty()) {
        setenv("DISPLAY", (":" + display).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        return server;
    }
    if (server > 0) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }
    std::fprintf(stderr, "the private X server did not start (is Xvfb installed?)\n");
    return -1;
}

std::unique_ptr<Subprocess> startWindowManager(const std::string& home) {
    // --startup runs once openbox has finished starting and manages new windows.
    const std::string ready = home + "/ready";
    const std::string log = home + "/openbox.log";
    auto manager = Subprocess::start(
        {"openbox", "--sm-disable", "--startup", "touch " + ready},
        {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home}, log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!manager || access(ready.c_str(), F_OK) != 0) {
        if (!manager || !manager->running() || std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "openbox did not start on " << std::getenv("DISPLAY") << ":\n"
                          << readTextFile(log);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return manager;
}

std::unique_ptr<PrivateDisplay> PrivateDisplay::start(bool withWindowManager) {
    std::unique_ptr<PrivateDisplay> display(new PrivateDisplay);
    display->m_server = startPrivateXServer();
    if (display->m_server < 0) {
        ADD_FAILURE() << "the private X server did not start";
        return nullptr;
    }
    display->m_name = std::getenv("DISPLAY");
    if (withWindowManager) {
        char home[] = "/tmp/dd-openbox-XXXXXX";
        if (mkdtemp(home) == nullptr) {
            ADD_FAILURE() << "cannot create the window manager's folder";
            return nullptr;
        }
        display->m_home = home;
        display->m_windowManager = startWindowManager(display->m_home);
        if (!display->m_windowManager) {
            return nullptr;
        }
    }
    return display;
}

PrivateDisplay::~PrivateDisplay() {
    m_windowManager.reset();
    if (!m_home.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    if (m_server > 0) {
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
    }
}

} // namespace dd::test
