/*
 * Runs recorder tests against a private PulseAudio server whose default source is a pipe fed the
 * ramp. RecorderRig owns that server and one ramp writer held open, feeds frames, counts the
 * recorder's streams apart from the rig's own readers, and starts side processes such as a clocked
 * player or a reference recorder. ChildRecorder runs the recorder binary on a spool in its own
 * process and drives it by signals. open must succeed before the other rig methods, since they use
 * the server and writer it makes.
 */
#include "recorder_rig.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace dd::test {

// The child gets the spool, and the save path only when one is given; its output goes to the log.
// A failed start is reported as a test failure, and every later call then returns false.
ChildRecorder::ChildRecorder(const std::string& spool, const std::string& log,
                             const std::string& saveAs)
    : m_process(Subprocess::start(saveAs.empty()
                                      ? std::vector<std::string>{DD_RECORDER_CHILD, spool}
                                      : std::vector<std::string>{DD_RECORDER_CHILD, spool, saveAs},
                                  {}, log)) {
    if (!m_process) {
        ADD_FAILURE() << "cannot start " << DD_RECORDER_CHILD;
    }
}

// The process is dropped even when the kill or the 10 second wait fails, so later calls return
// false.
bool ChildRecorder::kill() {
    const bool gone =
        m_process && m_process->kill(SIGKILL) && m_process->waitForExit(std::chrono::seconds(10));
    m_process.reset();
    return gone;
}

// SIGSTOP holds the child still without ending it; thaw resumes it with SIGCONT.
bool ChildRecorder::freeze() {
    return m_process && m_process->kill(SIGSTOP);
}

bool ChildRecorder::thaw() {
    return m_process && m_process->kill(SIGCONT);
}

bool ChildRecorder::stop() {
    // The stop waits for the server a few seconds at most, and the save copies a short take.
    return m_process && m_process->kill(SIGTERM) &&
           m_process->waitForExit(std::chrono::seconds(30));
}

bool RecorderRig::open() {
    m_pulse = PrivatePulse::start(PulseOptions{true, "ramp"});
    if (!m_pulse) {
        return false;
    }
    // Held open for the whole test, so the pipe source never sees its writer go away.
    m_ramp = std::make_unique<RampWriter>(m_pulse->fifoPath());
    return m_ramp->isOpen() && !m_dir.path().empty();
}

// Builds a source that runs on the server's own clock: a null sink, its monitor remapped as
// clocked_mic, made the default. On any failure the pactl output goes into the report.
bool RecorderRig::useClockedSource() {
    std::string output;
    if (m_pulse->pactl("load-module module-null-sink sink_name=clocked rate=44100 channels=2"
                       " norewinds=1",
                       &output) != 0 ||
        m_pulse->pactl("load-module module-remap-source master=clocked.monitor"
                       " source_name=clocked_mic",
                       &output) != 0 ||
        !m_pulse->setDefaultSource("clocked_mic")) {
        ADD_FAILURE() << "cannot make the clocked source: " << output;
        return false;
    }
    m_clocked = true; // the remap records from the monitor: a stream that is not the recorder's
    return true;
}

// Writes the frames to a raw file and plays it into the clocked sink with pacat; the caller owns
// the player and stops it. Returns nullptr on failure.
std::unique_ptr<Subprocess> RecorderRig::playRampOnTheClock(std::uint64_t from, std::uint64_t to) {
    const std::string raw = file("clocked.raw");
    const std::vector<std::uint8_t> bytes = rampBytes(from, to);
    if (!writeTextFile(raw, std::string(bytes.begin(), bytes.end()))) {
        ADD_FAILURE() << "cannot write " << raw;
        return nullptr;
    }
    auto player =
        Subprocess::start({"pacat", "--playback", "-d", "clocked", "--raw", "--format=s16le",
                           "--rate=44100", "--channels=2", raw},
                          {"PULSE_SERVER=" + m_pulse->serverAddress()}, file("clocked.log"));
    if (!player) {
        ADD_FAILURE() << "cannot run pacat";
    }
    return player;
}

// Returns only after the pipe source has read everything written.
bool RecorderRig::feed(std::uint64_t from, std::uint64_t to) {
    return m_ramp->write(from, to) && m_ramp->waitUntilConsumed();
}

bool RecorderRig::feedAtDevicePace(std::uint64_t from, std::uint64_t to) {
    return m_ramp->writePaced(from, to) && m_ramp->waitUntilConsumed();
}

int RecorderRig::recordingStreams() const {
    const int all = m_pulse->sourceOutputCount();
    // Leaves out the rig's parecord reader and the remap stream. Example: 3 outputs with both
    // present gives 1; a failed count gives -1.
    return all < 0 ? -1 : all - (m_reader ? 1 : 0) - (m_clocked ? 1 : 0);
}

// Polls every 20 ms for exactly n, for up to 10 seconds.
bool RecorderRig::waitForStreams(int n) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recordingStreams() != n) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool RecorderRig::keepTheSourceRead() {
    const int before = m_pulse->sourceOutputCount();
    // The count is taken before the reader starts, so the wait is for one output more.
    m_reader = Subprocess::start({"parecord", "-d", "ramp", "--raw", "/dev/null"});
    return m_reader && before >= 0 && m_pulse->waitForSourceOutputs(before + 1);
}

std::unique_ptr<Subprocess> RecorderRig::recordTheSource(const std::string& rawPath) {
    const int before = m_pulse->sourceOutputCount();
    auto reader = Subprocess::start(
        {"parecord", "--raw", "--format=s16le", "--rate=44100", "--channels=2", rawPath},
        {"PULSE_SERVER=" + m_pulse->serverAddress()}, file("reference.log"));
    if (!reader || before < 0 || !m_pulse->waitForSourceOutputs(before + 1)) {
        ADD_FAILURE() << "cannot record the source beside the recorder";
        return nullptr;
    }
    return reader;
}

bool RecorderRig::exists(const std::string& path) {
    std::error_code error;
    // With the error_code overload a path that cannot be checked counts as absent instead of
    // throwing.
    return std::filesystem::exists(path, error);
}

std::vector<std::string> RecorderRig::namesIn(const std::string& folder) {
    std::vector<std::string> names;
    // This overload throws if the folder cannot be read; sorting makes the list comparable.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::time_t> RecorderRig::modifiedTime(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status.st_mtime;
}

std::optional<std::string> RecorderRig::notAFolderReason() {
    // The system's own text for ENOTDIR.
    return std::error_code(ENOTDIR, std::generic_category()).message();
}

} // namespace dd::test
