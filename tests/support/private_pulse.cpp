#include "tests/support/private_pulse.h"

#include "tests/support/ramp.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace dd::test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kWaitTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Client settings that never fall back on a user's setup: no autospawn, and a cookie kept in
// our own directory instead of $HOME.
bool pointClientsAt(const std::string& server, const std::string& configDir) {
    const std::string config = configDir + "/client.conf";
    if (!writeTextFile(config, "autospawn = no\ncookie-file = " + configDir + "/cookie\n")) {
        return false;
    }
    setenv("PULSE_SERVER", server.c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", config.c_str(), 1);
    // These would send clients to another device than the server's defaults.
    unsetenv("PULSE_SOURCE");
    unsetenv("PULSE_SINK");
    unsetenv("PULSE_COOKIE");
    return true;
}

} // namespace

SoundServerKind soundServerKind() {
    const char* name = std::getenv("DD_TEST_SOUND_SERVER");
    return name != nullptr && std::string(name) == "pipewire" ? SoundServerKind::PipeWire
                                                              : SoundServerKind::PulseAudio;
}

const char* soundServerName() {
    return soundServerKind() == SoundServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

std::unique_ptr<PrivatePulse> PrivatePulse::start(bool withRamp) {
    return start(PulseOptions{withRamp});
}

std::unique_ptr<PrivatePulse> PrivatePulse::start(const PulseOptions& options) {
    char name[] = "/tmp/dd-pulse-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        ADD_FAILURE() << "cannot create the private sound server's directory";
        return nullptr;
    }
    std::unique_ptr<PrivatePulse> pulse(new PrivatePulse(name, soundServerKind()));
    pulse->m_options = options;
    if (!pulse->configure(options) || !pointClientsAt(pulse->serverAddress(), pulse->m_dir)) {
        ADD_FAILURE() << "cannot write the private sound server's configuration in "
                      << pulse->m_dir;
        return nullptr;
    }
    setenv("XDG_RUNTIME_DIR", pulse->m_dir.c_str(), 1);
    // The servers and every program a test starts from here on see UTF-8 names, whatever
    // locale the test was started in.
    setenv("LC_ALL", "C.UTF-8", 1);
    passOverInsertedSilence(pulse->m_kind == SoundServerKind::PipeWire);
    if (!pulse->launch()) {
        return nullptr;
    }
    return pulse;
}

std::string PrivatePulse::serverAddress() const {
    return m_kind == SoundServerKind::PipeWire ? "unix:" + m_dir + "/pulse/native"
                                               : "unix:" + m_dir + "/native";
}

bool PrivatePulse::configure(const PulseOptions& options) {
    const std::string& dir = m_dir;
    if (m_kind == SoundServerKind::PulseAudio) {
        std::string script = std::string("load-module module-null-sink sink_name=speaker") +
                             (options.speakerRewinds ? "\n" : " norewinds=1\n");
        if (options.withTone && options.pacedTone) {
            script += "load-module module-pipe-source source_name=tone file=" + dir +
                      "/tone.fifo format=s16le rate=44100 channels=2\n";
        } else if (options.withTone) {
            script += "load-module module-sine-source source_name=tone rate=44100 frequency=440\n";
        }
        if (options.withRamp) {
            script += "load-module module-pipe-source source_name=ramp file=" + fifoPath() +
                      " format=s16le rate=44100 channels=2\n";
        }
        // The socket comes last, so no client ever sees other defaults than these.
        script += "set-default-source " + options.defaultSource +
                  "\nset-default-sink speaker\n"
                  "load-module module-native-protocol-unix socket=" +
                  dir + "/native auth-anonymous=1 auth-cookie-enabled=0\n";
        return writeTextFile(dir + "/server.pa", script);
    }
    std::error_code error;
    for (const char* sub :
         {"/home", "/config/pipewire/pipewire.conf.d", "/config/wireplumber/main.lua.d",
          "/config/wireplumber/bluetooth.lua.d", "/state", "/data", "/cache"}) {
        std::filesystem::create_directories(dir + sub, error);
        if (error) {
            return false;
        }
    }
    // The graph clock at the recordings' rate, so that nothing is resampled and the ramp comes
    // back bit for bit; a microphone that is no hardware. The speaker is loaded through the
    // pulse protocol once the server runs (launchPipeWire), so that it can be unplugged again as
    // a module: the daemon refuses to destroy a node its own configuration made to a client
    // that is not root.
    // A paced tone's graph runs 10 ms quanta whatever its clients ask, as a microphone with 10 ms
    // periods delivers.
    const std::string quantum = options.pacedTone ? "    default.clock.quantum = 441\n"
                                                    "    default.clock.min-quantum = 441\n"
                                                    "    default.clock.max-quantum = 441\n"
                                                  : "";
    const std::string graph =
        "context.properties = {\n"
        "    default.clock.rate = 44100\n"
        "    default.clock.allowed-rates = [ 44100 ]\n" +
        quantum +
        "}\n"
        "context.objects = [\n"
        "    { factory = adapter args = { factory.name = support.null-audio-sink\n"
        "        node.name = mic media.class = Audio/Source/Virtual"
        " audio.rate = 44100 audio.channels = 2"
        " audio.position = [ FL FR ] object.linger = true } }\n]\n";
    // No hardware, camera or Bluetooth for the session manager to look for.
    return writeTextFile(dir + "/config/pipewire/pipewire.conf.d/50-test.conf", graph) &&
           writeTextFile(dir + "/config/wireplumber/main.lua.d/90-test.lua",
                         "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
                         "libcamera_monitor.enabled = false\n") &&
           writeTextFile(dir + "/config/wireplumber/bluetooth.lua.d/90-test.lua",
                         "bluez_monitor.enabled = false\n");
}

bool PrivatePulse::launch() {
    return m_kind == SoundServerKind::PipeWire ? launchPipeWire() : launchPulseAudio();
}

bool PrivatePulse::launchPulseAudio() {
    const std::string& dir = m_dir;
    // HOME and XDG_CONFIG_HOME point into the directory too, so the server's state and
    // cookie never touch the user's.
    m_server = Subprocess::start(
        {"pulseaudio", "-n", "-F", dir + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
         "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
         "--log-level=info"},
        {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "XDG_RUNTIME_DIR=" + dir}, logPath());
    if (!m_server) {
        ADD_FAILURE() << "cannot run pulseaudio";
        return false;
    }
    if (!waitUntilAnswering()) {
        return false;
    }
    if (m_options.withTone && m_options.pacedTone) {
        m_toneStop = false;
        m_tone = std::thread([this] { feedTone(); });
    }
    return true;
}

std::vector<std::string> PrivatePulse::pipeWireEnvironment() const {
    const std::string& dir = m_dir;
    // Everything in the directory: no user's configuration, state or buses. The system bus
    // points at nothing, and the session bus is the one started here (without one, libdbus
    // spends seconds looking for it).
    return {"XDG_RUNTIME_DIR=" + dir,
            "PIPEWIRE_RUNTIME_DIR=" + dir,
            "HOME=" + dir + "/home",
            "XDG_CONFIG_HOME=" + dir + "/config",
            "XDG_STATE_HOME=" + dir + "/state",
            "XDG_DATA_HOME=" + dir + "/data",
            "XDG_CACHE_HOME=" + dir + "/cache",
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir + "/no-system-bus",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/bus",
            "PIPEWIRE_REMOTE=pipewire-0",
            "PULSE_SERVER=" + serverAddress()};
}

bool PrivatePulse::launchPipeWire() {
    const std::string& dir = m_dir;
    const auto env = pipeWireEnvironment();
    if (!m_bus || !m_bus->running()) {
        m_bus =
            Subprocess::start({"dbus-daemon", "--session", "--address=unix:path=" + dir + "/bus",
                               "--nofork", "--nopidfile"},
                              env, logPath());
    }
    m_pipewire = Subprocess::start({"pipewire"}, env, logPath());
    if (!m_bus || !m_pipewire) {
        ADD_FAILURE() << "cannot run dbus-daemon and pipewire";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!std::filesystem::exists(dir + "/pipewire-0") && m_pipewire->running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
    }
    if (!startSessionManager()) {
        return false;
    }
    m_server = Subprocess::start({"pipewire-pulse"}, env, logPath());
    if (!m_server) {
        ADD_FAILURE() << "cannot run pipewire-pulse";
        return false;
    }
    if (!waitUntilAnswering()) {
        return false;
    }
    // PipeWire has no sine source: "tone" is a pipe source this object feeds. A server that has
    // only just come up may refuse a module for a moment ("Not supported", seen on a loaded
    // machine): each request is made again until it holds.
    const std::string pipe = " format=s16le rate=44100 channels=2";
    std::string output;
    const auto untilDone = [this, &output](const std::string& args) {
        const auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
        while (pactl(args, &output) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        return true;
    };
    if (!untilDone("load-module module-null-sink sink_name=speaker rate=44100 channels=2"
                   " channel_map=front-left,front-right") ||
        !untilDone("load-module module-pipe-source source_name=tone file=" + m_dir + "/tone.fifo" +
                   pipe) ||
        (m_options.withRamp &&
         !untilDone("load-module module-pipe-source source_name=ramp file=" + fifoPath() + pipe)) ||
        !untilDone("set-default-sink speaker") || !setDefaultSource(m_options.defaultSource)) {
        ADD_FAILURE() << "cannot set up the private PipeWire server: " << output << "\nIts log:\n"
                      << readTextFile(logPath());
        return false;
    }
    m_toneStop = false;
    m_tone = std::thread([this] { feedTone(); });
    return true;
}

bool PrivatePulse::startSessionManager() {
    m_sessionManager = Subprocess::start({"wireplumber"}, pipeWireEnvironment(), logPath());
    if (!m_sessionManager) {
        ADD_FAILURE() << "cannot run wireplumber";
        return false;
    }
    return true;
}

bool PrivatePulse::unplugSpeaker() {
    // The line in a short listing that carries the marker; its first field is the id.
    const auto idOf = [this](const std::string& listing, const std::string& marker) {
        std::string text;
        if (pactl(listing, &text) != 0) {
            return std::string();
        }
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(marker) != std::string::npos) {
                return line.substr(0, line.find('\t'));
            }
        }
        return std::string();
    };
    std::string output;
    const std::string module = idOf("list short modules", "sink_name=speaker");
    if (module.empty() || pactl("unload-module " + module, &output) != 0) {
        ADD_FAILURE() << "cannot unload the speaker's module: " << output;
        return false;
    }
    for (int i = 0; i < 100; ++i) {
        if (idOf("list short sinks", "\tspeaker\t").empty()) {
            return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    ADD_FAILURE() << "the speaker is still listed";
    return false;
}

bool PrivatePulse::killSessionManager() {
    return m_sessionManager && m_sessionManager->kill(SIGKILL) &&
           m_sessionManager->waitForExit(kWaitTimeout);
}

bool PrivatePulse::waitUntilAnswering() {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (m_server->running() && std::chrono::steady_clock::now() < deadline) {
        if (pactl("info") == 0) {
            return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    ADD_FAILURE() << "the private " << soundServerName() << " server did not come up. Its log:\n"
                  << readTextFile(logPath());
    return false;
}

// A 440 Hz sine at half scale, written at real time in 10 ms steps, the way a microphone
// delivers: whatever the pipe cannot take while nobody records is dropped.
void PrivatePulse::feedTone() {
    constexpr int kRate = 44100;
    constexpr int kStep = kRate / 100;
    const std::string fifo = m_dir + "/tone.fifo";
    int fd = -1;
    std::uint64_t frame = 0;
    std::vector<std::int16_t> block(2 * kStep);
    auto next = std::chrono::steady_clock::now();
    while (!m_toneStop) {
        if (fd < 0) {
            fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }
        for (int i = 0; i < kStep; ++i, ++frame) {
            const double t = static_cast<double>(frame % kRate) / kRate;
            const auto v = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 440 * t));
            block[2 * i] = block[2 * i + 1] = v;
        }
        // A tenth of a second ahead at most: more would be stale when recording begins.
        int pending = 0;
        if (fd >= 0 && ioctl(fd, FIONREAD, &pending) == 0 &&
            pending < static_cast<int>(10 * block.size() * sizeof block[0])) {
            const ssize_t ignored = write(fd, block.data(), block.size() * sizeof block[0]);
            (void)ignored;
        }
        next = std::max(next + std::chrono::milliseconds(10), std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next);
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

bool PrivatePulse::kill() {
    // The tone's feeder goes with the server: a restarted one makes its FIFO afresh.
    m_toneStop = true;
    if (m_tone.joinable()) {
        m_tone.join();
    }
    if (m_kind == SoundServerKind::PulseAudio) {
        return m_server && m_server->kill(SIGKILL) && m_server->waitForExit(kWaitTimeout);
    }
    bool killed = true;
    for (auto* process : {&m_server, &m_sessionManager, &m_pipewire}) {
        killed = *process && (*process)->kill(SIGKILL) && (*process)->waitForExit(kWaitTimeout) &&
                 killed;
    }
    return killed;
}

bool PrivatePulse::freeze() {
    if (!m_server || !m_server->kill(SIGSTOP)) {
        return false;
    }
    // The signal is sent, not yet taken: a server busy on the other core could still answer a
    // request made the moment after. Returns once the kernel shows it stopped ("T").
    const std::string stat = "/proc/" + std::to_string(m_server->pid()) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = readTextFile(stat);
        const auto end = text.rfind(')'); // the name, in brackets, may hold anything
        if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the sound server did not stop";
    return false;
}

bool PrivatePulse::thaw() {
    return m_server && m_server->kill(SIGCONT);
}

bool PrivatePulse::restart() {
    // A killed server leaves its pipe sources' FIFOs behind, and a pipe source refuses to start
    // on one that exists.
    std::error_code ignored;
    std::filesystem::remove(fifoPath(), ignored);
    std::filesystem::remove(m_dir + "/tone.fifo", ignored);
    std::filesystem::remove(m_dir + "/pipewire-0", ignored);
    std::filesystem::remove(m_dir + "/pipewire-0.lock", ignored);
    return launch();
}

PrivatePulse::~PrivatePulse() {
    if (m_server) {
        m_server->kill(SIGCONT); // a server left frozen could not end
    }
    m_toneStop = true;
    if (m_tone.joinable()) {
        m_tone.join();
    }
    // Clients first, then the session manager, the graph and the bus.
    m_server.reset();
    m_sessionManager.reset();
    m_pipewire.reset();
    m_bus.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

int PrivatePulse::pactl(const std::string& args, std::string* output) const {
    const std::string command = "pactl -s '" + serverAddress() + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PrivatePulse::setDefaultSource(const std::string& name) const {
    // PipeWire's session manager takes the new default a moment later, and refuses it while it
    // is starting: asked again until it holds.
    const auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
    for (;;) {
        std::string source;
        if (pactl("set-default-source " + name, &source) == 0 &&
            pactl("get-default-source", &source) == 0 && source == name + "\n") {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the default source is not " << name << ": " << source;
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

int PrivatePulse::sourceOutputCount() const {
    std::string list;
    if (pactl("list short source-outputs", &list) != 0) {
        return -1;
    }
    std::istringstream lines(list);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.empty() ? 0 : 1;
    }
    return count;
}

bool PrivatePulse::waitForSourceOutputs(int n) const {
    const auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
    for (;;) {
        if (sourceOutputCount() >= n) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void usePulseServerThatDoesNotExist() {
    // One directory per process for the client settings; it never holds a socket.
    static const TempDir dir;
    if (!pointClientsAt("unix:" + dir.file("no-server-here"), dir.path())) {
        ADD_FAILURE() << "cannot write the client configuration in " << dir.path();
    }
}

} // namespace dd::test
