// The Windows parts of the recorder tests both platforms run (tests/recorder), under Wine with
// the runner's private PulseAudio server (tools/wine-test.sh) whose default source is the pipe
// source "ramp": the ramp written at a device's pace, a folder for each test whose name has
// characters outside the ANSI code page (so a narrow file call anywhere on the way breaks the
// test), file access through wide names, the runner's stream counts, the server stopped and
// started on request, and a recorder in a process of its own (recorder_wine_child). Use from the
// test's thread.
#pragma once

#include "tests/support/ramp.h"
#include "tests/support/wav_file.h"
#include "tests/wine/wine_run.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dd::test {

// recorder_wine_child.exe recording into a spool; killed when it goes.
class ChildRecorder {
  public:
    // On failure ADD_FAILURE() and started() false.
    explicit ChildRecorder(const std::string& spool);
    ChildRecorder(const ChildRecorder&) = delete;
    ChildRecorder& operator=(const ChildRecorder&) = delete;
    ~ChildRecorder() { kill(); }

    bool started() const { return m_process != nullptr; }
    bool running() const;
    // Ends it at once with TerminateProcess, as a crash would, and waits until it is gone.
    bool kill();

  private:
    void* m_process = nullptr; // process and thread handles
    void* m_thread = nullptr;
};

class RecorderRig {
  public:
    // Wine's capture drops audio that arrives in bursts: every feed is paced.
    static constexpr bool kTakesBursts = false;
    // The pause test: stretches long enough for Wine's capture path, fewer of them.
    static constexpr std::uint64_t kPauseStretch = 44100 / 2;
    static constexpr std::uint64_t kPauseCycles = 3;
    // Wine's capture path holds more than a native one; what the recorder itself holds is bounded
    // by the Linux run.
    static constexpr double kMostSecondsLostToAKill = 2.0;
    static constexpr const char* kKill = "TerminateProcess";
    static constexpr const char* kSeparator = "\\";

    RecorderRig() = default;
    RecorderRig(const RecorderRig&) = delete;
    RecorderRig& operator=(const RecorderRig&) = delete;
    // The next test needs the server, whatever became of this one.
    ~RecorderRig();

    // Makes the test's folder and opens the ramp; false (after ADD_FAILURE) when it cannot.
    bool open();
    // The runner's PulseAudio server, fed at a device's pace, delivers exactly what was fed.
    bool exact() const { return true; }

    const std::string& folder() const { return m_folder; }
    std::string file(const std::string& name) const { return m_folder + "\\" + name; }

    // Frames [from, to) at a device's pace; returns once the last is written. The runner's own
    // reader keeps the FIFO moving, so what nobody else records is simply consumed.
    bool feed(std::uint64_t from, std::uint64_t to) { return m_ramp->write(from, to); }
    bool feedAtDevicePace(std::uint64_t from, std::uint64_t to) { return feed(from, to); }
    bool writeAtDevicePace(std::uint64_t from, std::uint64_t to) { return feed(from, to); }
    // The runner's reader takes every frame written, so none stays unread.
    std::int64_t unreadFrames() const { return 0; }

    // The running recording streams (the runner's own readers left out); -1 on failure.
    int recordingStreams() const { return ServerStatus::count("source-outputs"); }
    // The runner's count follows the server by a few milliseconds: both wait for it.
    bool streamsAre(int n) const { return ServerStatus::waitFor("source-outputs", n); }
    bool waitForStreams(int n) const { return ServerStatus::waitFor("source-outputs", n); }
    // The runner keeps a reader of its own on "ramp" all along.
    bool keepTheSourceRead() { return true; }
    // The server killed as a crash would, and started again as it was with a new FIFO, which
    // the rig's ramp then writes.
    bool killServer();
    bool restartServer();
    // The server stopped where it is, as one that hangs, and let go on; the rig lets a server
    // it stopped go on when it goes.
    bool freezeServer();
    bool thawServer();

    static std::optional<std::vector<std::uint8_t>> readBytes(const std::string& path) {
        return test::readBytes(path);
    }
    static std::optional<WavFile> wavAt(const std::string& path);
    static bool exists(const std::string& path) { return test::exists(path); }
    static bool writeText(const std::string& path, const std::string& text) {
        return test::writeText(path, text);
    }
    static std::string readText(const std::string& path);
    static std::vector<std::string> namesIn(const std::string& folder);
    static std::optional<std::time_t> modifiedTime(const std::string& path);
    // The recorder passes on the system's text, which Wine words as it likes: a test checks
    // there is one.
    static std::optional<std::string> notAFolderReason() { return std::nullopt; }

    std::unique_ptr<ChildRecorder> startChild(const std::string& spool) const {
        return std::make_unique<ChildRecorder>(spool);
    }
    // The child writes to the test program's own output.
    std::string childOutput() const { return {}; }

  private:
    std::string m_folder;
    std::unique_ptr<PacedRamp> m_ramp;
    bool m_serverStopped = false;
    bool m_serverFrozen = false;
};

} // namespace dd::test
