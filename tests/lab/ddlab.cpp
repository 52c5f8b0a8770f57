// ddlab: the test lab's command line, for the scripts (end-to-end runs, the Windows tests under
// Wine, the demo and the benchmarks). Each thing it does has one implementation, shared with the
// C++ tests through dd_test_support, or taken from the product itself:
//
//   ddlab serve [--display] [--window-manager] [--sound pulseaudio|pipewire] [--ramp]
//               [--no-tone] [--paced-tone] [--default-source NAME] [--speaker-no-rewinds]
//               [--portal] --env FILE
//       Starts a private X server and/or sound server, writes the shell lines that point a
//       program at them into FILE once they serve, and keeps them until SIGTERM, SIGINT or
//       SIGHUP (or the death of its parent). SIGUSR1 kills the sound server as a crash would;
//       SIGUSR2 starts it again at the same address. SIGRTMIN stops it where it is, as a server
//       that hangs, and SIGRTMIN+1 lets it go on; FILE.frozen exists while it is stopped. The
//       lines also point the D-Bus session and system buses at nothing; with --portal, the
//       session bus is a private one with the lab's mock desktop portal on it, and
//       DD_LAB_BUS_LOG names the file where it logs what it was asked. --paced-tone: the
//       tone comes in 10 ms periods at real time, as a microphone's audio does (a pipe source
//       fed in 10 ms steps; under PipeWire a graph held at 10 ms quanta).
//   ddlab wav FILE...       Describes WAV files: size, channels, rate, bits, seconds.
//   ddlab wav-check FILE    Succeeds for a file this recorder wrote whole: its 44-byte header
//                           (2 channels, 44100 Hz, 16 bits) with sizes that match the file.
//   ddlab name EPOCH        The name a stop at that second gives the time-stamped copy.
//   ddlab text KEY          A text of the program's (titles, the message box's title).
//   ddlab point CONTROL     The centre of a control of the main window, in client pixels.
//   ddlab window find [TITLE] [--exact] [--timeout SECONDS]
//                           The id of a viewable window whose title starts with TITLE (the
//                           recorder's, unless named), waiting for it to show.
//   ddlab window title ID   The window's title, as the UTF-8 the program set.
//   ddlab window size ID    The window's width and height without the window manager's frame.
#include "app/date_time_text.h"
#include "app/main_window.h"
#include "app/texts.h"
#include "platform/common/wav.h"
#include "tests/support/private_bus.h"
#include "tests/support/private_display.h"
#include "tests/support/private_pulse.h"
#include "tests/support/x_window.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace dd;
using Args = std::vector<std::string>;

int usage() {
    std::fprintf(stderr, "usage: ddlab serve|wav|wav-check|name|text|point|window ... "
                         "(see the head of tests/lab/ddlab.cpp)\n");
    return 2;
}

bool takeFlag(Args& args, const std::string& flag) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == flag) {
            args.erase(it);
            return true;
        }
    }
    return false;
}

std::optional<std::string> takeOption(Args& args, const std::string& option) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == option && it + 1 != args.end()) {
            std::string value = *(it + 1);
            args.erase(it, it + 2);
            return value;
        }
    }
    return std::nullopt;
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// ---- serve --------------------------------------------------------------------------------

int serve(Args args) {
    const bool display = takeFlag(args, "--display");
    const bool windowManager = takeFlag(args, "--window-manager");
    const std::string sound = takeOption(args, "--sound").value_or("none");
    test::PulseOptions options;
    options.withRamp = takeFlag(args, "--ramp");
    options.withTone = !takeFlag(args, "--no-tone");
    options.pacedTone = takeFlag(args, "--paced-tone");
    options.defaultSource = takeOption(args, "--default-source").value_or("tone");
    options.speakerRewinds = !takeFlag(args, "--speaker-no-rewinds");
    const bool portal = takeFlag(args, "--portal");
    const auto envFile = takeOption(args, "--env");
    if (!args.empty() || !envFile ||
        (sound != "none" && sound != "pulseaudio" && sound != "pipewire")) {
        return usage();
    }
    // The signals that end the servers or restart the sound server are taken in turn below;
    // blocked first, so that every thread started from here on leaves them to sigwait.
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGRTMIN, SIGRTMIN + 1}) {
        sigaddset(&handled, s);
    }
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    // A script that dies without stopping its servers takes them with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Servers and programs see UTF-8 names whatever locale the caller has.
    setenv("LC_ALL", "C.UTF-8", 1);

    std::unique_ptr<test::PrivateDisplay> x;
    if (display || windowManager) {
        x = test::PrivateDisplay::start(windowManager);
        if (!x) {
            return 1;
        }
    }
    std::unique_ptr<test::PrivatePulse> pulse;
    if (sound != "none") {
        setenv("DD_TEST_SOUND_SERVER", sound.c_str(), 1);
        pulse = test::PrivatePulse::start(options);
        if (!pulse) {
            return 1;
        }
    }

    std::unique_ptr<test::PrivateBus> bus;
    if (portal) {
        bus = test::PrivateBus::start();
        if (!bus || !bus->startMock("org.freedesktop.portal.Desktop",
                                    {"-t", test::dbusmockTemplate("portal_inhibit")})) {
            return 1;
        }
    }

    std::string lines = "export LC_ALL=C.UTF-8\n";
    // No real D-Bus bus: a recorder run here never asks the user's desktop or the machine to stay
    // awake while it records (with no bus, it logs that it cannot and records on), and every run,
    // on a desktop or in CI, meets the same. The sleep guard meets its services in
    // sleep_guard_test; --portal gives the program a desktop portal that only logs.
    const std::string noBus =
        "unix:path=" + (std::filesystem::absolute(*envFile).parent_path() / "no-bus").string();
    lines += "export DBUS_SESSION_BUS_ADDRESS=" + shellQuoted(bus ? bus->address() : noBus) + "\n";
    lines += "export DBUS_SYSTEM_BUS_ADDRESS=" + shellQuoted(noBus) + "\n";
    if (bus) {
        lines += "export DD_LAB_BUS_LOG=" + shellQuoted(bus->logPath()) + "\n";
    }
    const auto exportVariable = [&lines](const char* name) {
        if (const char* value = std::getenv(name)) {
            lines += std::string("export ") + name + "=" + shellQuoted(value) + "\n";
        }
    };
    if (x) {
        exportVariable("DISPLAY");
        lines += "export QT_QPA_PLATFORM=xcb\nunset WAYLAND_DISPLAY\n";
    }
    if (pulse) {
        for (const char* name :
             {"XDG_RUNTIME_DIR", "PULSE_SERVER", "PULSE_CLIENTCONFIG", "DD_TEST_SOUND_SERVER"}) {
            exportVariable(name);
        }
        lines += "export DD_LAB_RAMP_FIFO=" + shellQuoted(pulse->fifoPath()) + "\n";
        lines += "unset PULSE_SOURCE PULSE_SINK PULSE_COOKIE\n";
        // PipeWire's own clients (pw-record) reach the private graph, never a desktop's.
        if (pulse->kind() == test::SoundServerKind::PipeWire) {
            lines += "export PIPEWIRE_RUNTIME_DIR=" + shellQuoted(pulse->runtimeDir()) + "\n";
            lines += "export PIPEWIRE_REMOTE=pipewire-0\n";
        } else {
            lines += "unset PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE\n";
        }
    }
    const std::string partial = *envFile + ".partial";
    if (!(std::ofstream(partial) << lines) || std::rename(partial.c_str(), envFile->c_str()) != 0) {
        std::fprintf(stderr, "ddlab: cannot write %s\n", envFile->c_str());
        return 1;
    }

    for (;;) {
        int signal = 0;
        sigwait(&handled, &signal);
        if (signal == SIGUSR1 && pulse) {
            if (!pulse->kill()) {
                std::fprintf(stderr, "ddlab: the sound server did not go\n");
            }
        } else if (signal == SIGUSR2 && pulse) {
            if (!pulse->restart()) {
                std::fprintf(stderr, "ddlab: the sound server did not come back\n");
            }
        } else if (signal == SIGRTMIN && pulse) {
            if (!pulse->freeze() || !std::ofstream(*envFile + ".frozen")) {
                std::fprintf(stderr, "ddlab: the sound server was not stopped\n");
            }
        } else if (signal == SIGRTMIN + 1 && pulse) {
            if (!pulse->thaw() || std::remove((*envFile + ".frozen").c_str()) != 0) {
                std::fprintf(stderr, "ddlab: the sound server was not let go on\n");
            }
        } else if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) {
            return 0; // the servers go with their owners
        }
    }
}

// ---- files --------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> fileHead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> head(4096);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

int describeWavs(Args args) {
    int status = args.empty() ? 2 : 0;
    for (const std::string& path : args) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        const auto head = fileHead(path);
        const auto sound = head && !error ? readWavHeader(*head, size) : std::nullopt;
        const std::string name = std::filesystem::path(path).filename().string();
        if (!sound) {
            std::printf("%s: not a playable WAV file\n", name.c_str());
            status = 1;
            continue;
        }
        const auto& f = sound->format;
        std::printf("%s: %llu bytes, %d ch, %d Hz, %d bit, %.2f s\n", name.c_str(),
                    static_cast<unsigned long long>(size), f.channels, f.sampleRate,
                    f.bitsPerSample, static_cast<double>(sound->dataLength) / f.bytesPerSecond());
    }
    return status;
}

std::uint32_t field32(const std::array<std::uint8_t, kWavHeaderSize>& h, std::size_t at) {
    return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | static_cast<std::uint32_t>(h[at + 3]) << 24;
}

int checkRecording(Args args) {
    if (args.size() != 1) {
        return usage();
    }
    const auto head = fileHead(args[0]);
    std::error_code error;
    const auto size = std::filesystem::file_size(args[0], error);
    if (!head || error || head->size() < kWavHeaderSize) {
        std::printf("%s: missing or shorter than a WAV header\n", args[0].c_str());
        return 1;
    }
    std::array<std::uint8_t, kWavHeaderSize> header{};
    std::copy_n(head->begin(), kWavHeaderSize, header.begin());
    const auto format = recorderHeaderFormat(header);
    if (!format || format->channels != 2 || format->sampleRate != 44100 ||
        format->bitsPerSample != 16) {
        std::printf("%s: not the recorder's 2 ch, 44100 Hz, 16 bit header\n", args[0].c_str());
        return 1;
    }
    if (field32(header, 4) != size - 8 || field32(header, 40) != size - kWavHeaderSize) {
        std::printf("%s: the header's sizes (RIFF %u, data %u) do not match the file's %llu "
                    "bytes\n",
                    args[0].c_str(), field32(header, 4), field32(header, 40),
                    static_cast<unsigned long long>(size));
        return 1;
    }
    return 0;
}

// ---- the product's own names and texts ----------------------------------------------------

int stampedName(Args args) {
    if (args.size() != 1) {
        return usage();
    }
    const std::time_t seconds = std::strtoll(args[0].c_str(), nullptr, 10);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return 1;
    }
    const DateTime when{.year = local.tm_year + 1900,
                        .month = local.tm_mon + 1,
                        .day = local.tm_mday,
                        .hour = local.tm_hour,
                        .minute = local.tm_min,
                        .second = local.tm_sec};
    std::printf("%s%s\n", dateTimeText(when).c_str(), std::string(texts::kWavExtension).c_str());
    return 0;
}

const std::map<std::string, std::string_view, std::less<>>& textsByKey() {
    static const std::map<std::string, std::string_view, std::less<>> table{
        {"start-up", texts::kTitleStartUp},
        {"recording", texts::kTitleRecording},
        {"paused", texts::kTitlePaused},
        {"stopped", texts::kTitleStopped},
        {"playback-stopped", texts::kTitlePlaybackStopped},
        {"playing", texts::kTitlePlaying},
        {"notice", texts::kNoticeTitle},
        {"working-file", texts::kWorkingFile},
        {"spool-file", texts::kSpoolFile},
    };
    return table;
}

int text(Args args) {
    const auto& table = textsByKey();
    const auto found = args.size() == 1 ? table.find(args[0]) : table.end();
    if (found == table.end()) {
        std::fprintf(stderr, "ddlab text: one of");
        for (const auto& [key, value] : table) {
            std::fprintf(stderr, " %s", key.c_str());
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::printf("%.*s\n", static_cast<int>(found->second.size()), found->second.data());
    return 0;
}

// The recorder's windows are the ones whose title begins as every title of its does.
std::string recorderTitlePrefix() {
    const std::string_view a = texts::kTitleStartUp;
    const std::string_view b = texts::kTitleRecording;
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) {
        ++n;
    }
    return std::string(a.substr(0, n));
}

int point(Args args) {
    static const std::map<std::string, Control, std::less<>> controls{
        {"录音按钮", Control::录音按钮},
        {"优化配置按钮", Control::优化配置按钮},
        {"回放按钮", Control::回放按钮},
        {"标签1", Control::标签1}};
    const auto id = args.size() == 1 ? controls.find(args[0]) : controls.end();
    if (id == controls.end()) {
        std::fprintf(stderr, "ddlab point: 录音按钮, 优化配置按钮, 回放按钮 or 标签1\n");
        return 2;
    }
    for (const ControlDefinition& control : mainWindowDefinition().controls) {
        if (control.id == id->second) {
            std::printf("%d %d\n", control.x + control.width / 2, control.y + control.height / 2);
            return 0;
        }
    }
    return 1;
}

int window(Args args) {
    if (args.empty()) {
        return usage();
    }
    const std::string verb = args[0];
    args.erase(args.begin());
    if (verb == "find") {
        const bool exact = takeFlag(args, "--exact");
        const double seconds =
            std::strtod(takeOption(args, "--timeout").value_or("20").c_str(), nullptr);
        if (args.size() > 1) {
            return usage();
        }
        const std::string title = args.empty() ? recorderTitlePrefix() : args[0];
        const auto found =
            test::findWindow(title, exact ? test::TitleMatch::Exact : test::TitleMatch::Prefix,
                             std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
        if (!found) {
            return 1;
        }
        std::printf("%lu\n", *found);
        return 0;
    }
    if (verb == "title" && args.size() == 1) {
        const auto title = test::windowTitle(std::strtoul(args[0].c_str(), nullptr, 0));
        if (!title) {
            return 1;
        }
        std::printf("%s\n", title->c_str());
        return 0;
    }
    if (verb == "size" && args.size() == 1) {
        const auto size = test::windowSize(std::strtoul(args[0].c_str(), nullptr, 0));
        if (!size) {
            return 1;
        }
        std::printf("%d %d\n", size->width, size->height);
        return 0;
    }
    return usage();
}

} // namespace

int main(int argc, char** argv) {
    using Verb = int (*)(Args);
    static const std::map<std::string, Verb, std::less<>> verbs{
        {"serve", serve},      {"wav", describeWavs}, {"wav-check", checkRecording},
        {"name", stampedName}, {"text", text},        {"point", point},
        {"window", window},
    };
    const auto verb = argc >= 2 ? verbs.find(argv[1]) : verbs.end();
    if (verb == verbs.end()) {
        return usage();
    }
    return verb->second(Args(argv + 2, argv + argc));
}
