// The Linux parts of the recorder tests both platforms run (tests/recorder): a private sound
// server for each test (PulseAudio, or PipeWire when DD_TEST_SOUND_SERVER says so) whose default
// source is the pipe source "ramp", the ramp written into it, a temporary folder, file access and
// a recorder in a process of its own (recorder_child). Use from the test's thread.
#pragma once

#include "tests/support/private_pulse.h"
#include "tests/support/ramp.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_file.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dd::test {

// A recorder in a process of its own, killed with the object.
class ChildRecorder {
  public:
    // Records into spool; its output goes to log. Given saveAs, stop() ends the take as a stop
    // does and saves it there. On failure ADD_FAILURE() and started() false.
    ChildRecorder(const std::string& spool, const std::string& log, const std::string& saveAs = {});
    bool started() const { return m_process != nullptr; }
    bool running() const { return m_process && m_process->running(); }
    // Ends it at once with SIGKILL, as a crash would, and waits until it is gone.
    bool kill();
    // Stops the whole process where it is (SIGSTOP), as a process the system does not let run,
    // and lets it go on (SIGCONT).
    bool freeze();
    bool thaw();
    // The stop and save (SIGTERM); waits until the process has ended.
    bool stop();

  private:
    std::unique_ptr<Subprocess> m_process;
};

class RecorderRig {
  public:
    // A stretch written at once arrives whole: the native build must take bursts.
    static constexpr bool kTakesBursts = true;
    // The pause test: many short cycles, so a pause or continue that returns early shows.
    static constexpr std::uint64_t kPauseStretch = 1000;
    static constexpr std::uint64_t kPauseCycles = 20;
    // What a recorder killed mid-take may lose: what the server held for it and what it had not
    // written yet.
    static constexpr double kMostSecondsLostToAKill = 0.25;
    static constexpr const char* kKill = "kill -9";
    static constexpr const char* kSeparator = "/";

    // Starts the server with "ramp" its default source and opens the ramp; false (after
    // ADD_FAILURE) when it cannot.
    bool open();
    // Whether the server delivers exactly the frames fed: PulseAudio does; PipeWire's pipe source
    // adds silence wherever its FIFO ran dry, so a take is longer than what was fed.
    bool exact() const { return m_pulse->kind() == SoundServerKind::PulseAudio; }

    const std::string& folder() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

    // Frames [from, to) of the ramp in one write; returns once the source has read them all, so
    // they are captured before whatever the test does next.
    bool feed(std::uint64_t from, std::uint64_t to);
    // The same at a device's pace: 10 ms of frames every 10 ms.
    bool feedAtDevicePace(std::uint64_t from, std::uint64_t to);
    // At a device's pace, returning once the last frame is written, without waiting for the
    // server to read it or hand it on: what the server holds for a recorder then is still on its
    // way, as it is at any moment of a take.
    bool writeAtDevicePace(std::uint64_t from, std::uint64_t to) {
        return m_ramp->writePaced(from, to);
    }
    // PulseAudio's pipe source hands on what is written when it is written, so a ramp fed to it
    // keeps time only as well as the feeding thread does, which a loaded machine upsets. This
    // makes the default source one that runs on a sink's clock, as a microphone runs on its
    // own: "clocked_mic", what is played into the null sink "clocked" as its monitor hears it
    // (remapped, since the recorder takes no monitor for a microphone). Then
    // playRampOnTheClock plays frames [from, to) into that sink in real time, from a process
    // of its own, which ends once they have been played. nullptr (after ADD_FAILURE) on
    // failure.
    bool useClockedSource();
    std::unique_ptr<Subprocess> playRampOnTheClock(std::uint64_t from, std::uint64_t to);
    // Records the default source into rawPath (s16le stereo, 44100 Hz) from a process of its own
    // that nothing stops: what the source really gave, to set a take against. Returns once its
    // stream is on the server; nullptr (after ADD_FAILURE) on failure.
    std::unique_ptr<Subprocess> recordTheSource(const std::string& rawPath);
    // Frames written that the server has not read (and so never captured); -1 when unknown.
    std::int64_t unreadFrames() const { return m_ramp->pendingFrames(); }

    // The recording streams on the server now, the rig's own (its reader, the clocked source's
    // remap) left out; -1 on failure.
    int recordingStreams() const;
    // Whether the count the last call led to is n: the server answers it at once here.
    bool streamsAre(int n) const { return recordingStreams() == n; }
    // Waits (bounded) for a count that comes in its own time, such as a child's stream.
    bool waitForStreams(int n) const;
    // A reader of the rig's own on "ramp", so that frames fed while the recorder is paused are
    // read, not kept in the FIFO for after continue. Call once the recorder's stream is open.
    bool keepTheSourceRead();

    PrivatePulse& pulse() { return *m_pulse; }

    static std::optional<std::vector<std::uint8_t>> readBytes(const std::string& path) {
        return readFileBytes(path);
    }
    static std::optional<WavFile> wavAt(const std::string& path) { return readWav(path); }
    static bool exists(const std::string& path);
    static bool writeText(const std::string& path, const std::string& text) {
        return writeTextFile(path, text);
    }
    static std::string readText(const std::string& path) { return readTextFile(path); }
    // The names in a folder, sorted.
    static std::vector<std::string> namesIn(const std::string& folder);
    // When the file was last written, as the file system tells it.
    static std::optional<std::time_t> modifiedTime(const std::string& path);
    // The reason the system gives for a file made under a regular file, where the platform's
    // text is known; nullopt elsewhere.
    static std::optional<std::string> notAFolderReason();

    std::unique_ptr<ChildRecorder> startChild(const std::string& spool,
                                              const std::string& saveAs = {}) const {
        return std::make_unique<ChildRecorder>(spool, file("child.log"), saveAs);
    }
    // What the children said, for a failure's message.
    std::string childOutput() const { return readTextFile(file("child.log")); }

  private:
    TempDir m_dir;
    // Destroyed in reverse: the reader and the ramp go before the server.
    std::unique_ptr<PrivatePulse> m_pulse;
    std::unique_ptr<RampWriter> m_ramp;
    std::unique_ptr<Subprocess> m_reader;
    bool m_clocked = false; // useClockedSource() made its source
};

} // namespace dd::test
