// A sound server of the test's own, in a fresh temporary directory, with this process pointed
// at it; never a user's server. Use from the test's thread. It is PulseAudio, or PipeWire with
// its PulseAudio server (pipewire-pulse) and session manager (wireplumber) when the environment
// says DD_TEST_SOUND_SERVER=pipewire; either way the recorder talks to it through libpulse.
#pragma once

#include "tests/support/subprocess.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dd::test {

enum class SoundServerKind { PulseAudio, PipeWire };
// The server the tests of this process run against (DD_TEST_SOUND_SERVER).
SoundServerKind soundServerKind();
const char* soundServerName();

struct PulseOptions {
    bool withRamp = true;
    std::string defaultSource = "tone";
    // The 440 Hz source "tone"; without it the default source must be another one.
    bool withTone = true;
    // PulseAudio only: a speaker that never rewinds, so that every sample played reaches its
    // monitor once (Wine's sound driver rewrites what it has queued).
    bool speakerRewinds = true;
    // The tone handed over in 10 ms periods at real time, as a microphone's audio comes: under
    // PulseAudio "tone" is then a pipe source fed in 10 ms steps, as under PipeWire, instead of
    // the sine source, which hands over 2 s at a time; under PipeWire the graph runs 10 ms quanta
    // (441 frames) whatever latency its clients ask for.
    bool pacedTone = false;
};

class PrivatePulse {
  public:
    // Starts the server: a null sink "speaker" (the default sink), a 440 Hz sine source "tone"
    // at 44100 Hz (the default source) and, when withRamp, a pipe source "ramp" (s16le, 44100
    // Hz, 2 channels) reading fifoPath(). Points PULSE_SERVER, PULSE_CLIENTCONFIG (autospawn
    // off, cookie in the directory) and XDG_RUNTIME_DIR at it and waits until it answers. On
    // failure: ADD_FAILURE() with the server's log, and nullptr. Never skips.
    // Under PipeWire the graph runs at 44100 Hz, so nothing is resampled; "tone" is a pipe
    // source that a thread of this object feeds at real time (PipeWire has no sine source),
    // and "mic", a virtual source of silence, stands for a microphone.
    static std::unique_ptr<PrivatePulse> start(bool withRamp = true);
    // The same, with the default source of the caller's choice, in force before the server
    // takes its first client.
    static std::unique_ptr<PrivatePulse> start(const PulseOptions& options);
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;
    // Stops the server and removes its directory.
    ~PrivatePulse();

    std::string runtimeDir() const { return m_dir; }
    std::string fifoPath() const { return m_dir + "/ramp.fifo"; }
    std::string serverAddress() const;
    // Every server process's output.
    std::string logPath() const { return m_dir + "/server.log"; }
    SoundServerKind kind() const { return m_kind; }

    // Runs `pactl <args>` against this server; its exit status. output receives stdout+stderr.
    int pactl(const std::string& args, std::string* output = nullptr) const;
    bool setDefaultSource(const std::string& name) const;
    // Blocks until `pactl list short source-outputs` shows at least n outputs (bounded wait);
    // true if so.
    bool waitForSourceOutputs(int n) const;
    // The number of source outputs (recording streams) now; -1 when pactl fails.
    int sourceOutputCount() const;

    // Kills the server with SIGKILL, as a crash would, and returns once it is gone. Under
    // PipeWire that is the whole sound system: pipewire, pipewire-pulse and wireplumber.
    bool kill();
    // Stops the process clients talk to where it is (SIGSTOP), as a server that hangs, and lets
    // it go on (SIGCONT). The destructor lets a frozen server go on before it stops it.
    bool freeze();
    bool thaw();
    // After kill(): a new server with the same modules and defaults at the same address, the
    // way a restarted sound system comes back. Returns once it answers; ADD_FAILURE if not.
    bool restart();
    // Takes the sink "speaker" away, as an output device that is unplugged: unloads
    // its module (on both servers). Returns once the server no longer lists it.
    bool unplugSpeaker();
    // PipeWire only: kills the session manager (wireplumber) with SIGKILL, and starts it again.
    bool killSessionManager();
    bool startSessionManager();

  private:
    PrivatePulse(std::string dir, SoundServerKind kind) : m_dir(std::move(dir)), m_kind(kind) {}
    bool configure(const PulseOptions& options);
    bool launch();
    bool launchPulseAudio();
    bool launchPipeWire();
    bool waitUntilAnswering();
    std::vector<std::string> pipeWireEnvironment() const;
    void feedTone();

    std::string m_dir;
    SoundServerKind m_kind;
    PulseOptions m_options;
    // Under PulseAudio only m_server; under PipeWire in the order they start.
    std::unique_ptr<Subprocess> m_bus;
    std::unique_ptr<Subprocess> m_pipewire;
    std::unique_ptr<Subprocess> m_sessionManager;
    std::unique_ptr<Subprocess> m_server;
    std::atomic<bool> m_toneStop{false};
    std::thread m_tone;
};

// Points this process at no server at all (a socket path that does not exist, autospawn off).
void usePulseServerThatDoesNotExist();

} // namespace dd::test
