/*
 * Gives the test programs their side of the runner's Linux setup, all of it found through
 * runFolder, which reads DD_WINE_RUN once per process. A request is a file left in the folder's
 * requests subfolder, and askRunner waits until that file is gone. Stream counts come from parsing
 * the status file again on every call. The ramp goes into a FIFO the runner created, and the
 * speaker is read from monitor.raw at an offset that only grows. Failures are reported with
 * ADD_FAILURE and an empty, -1 or false result, so each test still reaches its own assertions.
 */
#include "tests/wine/wine_run.h"

#include "platform/common/utf8_path.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace dd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each chunk is 441 stereo s16 frames, 1764 bytes, written once per kChunk; change the two
// together or the ramp stops running at 44100 Hz.
constexpr std::uint64_t kFramesPerChunk = 441; // 10 ms at 44100 Hz
constexpr auto kChunk = 10ms;
constexpr auto kStatusTimeout = 10s;
constexpr auto kMonitorSlack = 5s;
constexpr auto kRequestTimeout = 30s;

// An unset variable returns 0, and a value too long for the buffer returns the size it would need
// (at least 32768) without copying it; both give an empty string.
std::string environment(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length == 0 || length >= 32768) {
        return {};
    }
    return utf8Text(fs::path(std::wstring(value, length)));
}

// -1 marks a count the status file did not name, so count() reports it the same way as a missing
// file.
struct Snapshot {
    int sourceOutputs = -1;
    int sinkInputs = -1;
};

std::optional<Snapshot> readStatus() {
    const std::string folder = runFolder();
    if (folder.empty()) {
        return std::nullopt;
    }
    std::ifstream in(utf8Path(folder + "\\status"));
    if (!in.is_open()) {
        return std::nullopt;
    }
    Snapshot snapshot;
    std::string name;
    int value = 0;
    // Reads name/value pairs until one fails to parse; unknown names are skipped, and a name given
    // twice keeps its last value.
    while (in >> name >> value) {
        if (name == "source-outputs") {
            snapshot.sourceOutputs = value;
        } else if (name == "sink-inputs") {
            snapshot.sinkInputs = value;
        }
    }
    return snapshot;
}

int countIn(const Snapshot& snapshot, const std::string& what) {
    if (what == "source-outputs") {
        return snapshot.sourceOutputs;
    }
    if (what == "sink-inputs") {
        return snapshot.sinkInputs;
    }
    ADD_FAILURE() << "the server status has no count of " << what;
    return -1;
}

} // namespace

std::string runFolder() {
    // Static, so the environment is read once; while it is empty, every call adds another failure.
    static const std::string folder = environment(L"DD_WINE_RUN");
    if (folder.empty()) {
        ADD_FAILURE() << "DD_WINE_RUN is not set: run this program through tools/wine-test.sh, "
                         "which gives it a sound server of its own";
    }
    return folder;
}

bool makeFolder(const std::string& path) {
    std::error_code error;
    // The error is ignored because an existing folder is no failure; is_directory decides the
    // result.
    fs::create_directories(utf8Path(path), error);
    return fs::is_directory(utf8Path(path), error);
}

bool exists(const std::string& path) {
    std::error_code error;
    return fs::exists(utf8Path(path), error);
}

std::optional<std::vector<std::uint8_t>> readBytes(const std::string& path) {
    // Shares everything, as another program reading the file would have to: the recorder holds
    // its spool with write and delete access, which a narrower share mode would be refused.
    const HANDLE file = CreateFileW(utf8Path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[65536];
    DWORD got = 0;
    bool ok = true;
    // Stops at end of file (a successful read of zero bytes) or on a failed read; a failure
    // partway through discards everything read so far.
    while ((ok = ReadFile(file, block, sizeof block, &got, nullptr) != FALSE) && got > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    CloseHandle(file);
    if (!ok) {
        return std::nullopt;
    }
    return bytes;
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(utf8Path(path), std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

bool askRunner(const std::string& request) {
    const std::string folder = runFolder();
    if (folder.empty()) {
        return false;
    }
    // The request's name is both the file's name and its content.
    const std::string path = folder + "\\requests\\" + request;
    if (!writeText(path, request)) {
        ADD_FAILURE() << "cannot leave the request " << path;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
    // Polls every 20 ms for up to kRequestTimeout; the file's removal is the only sign that the
    // runner has acted.
    while (exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the runner did not carry out " << request;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

PacedRamp::PacedRamp() {
    const std::string folder = runFolder();
    if (folder.empty()) {
        return;
    }
    const fs::path fifo = utf8Path(folder + "\\pulse\\ramp.fifo");
    // OPEN_EXISTING: the FIFO must already exist, and after a start-server request only a newly
    // constructed PacedRamp opens the new one.
    HANDLE handle = CreateFileW(fifo.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open the ramp's FIFO " << utf8Text(fifo) << " (error "
                      << GetLastError() << ")";
        return;
    }
    m_fifo = handle;
}

PacedRamp::~PacedRamp() {
    if (m_fifo != nullptr) {
        CloseHandle(m_fifo);
    }
}

bool PacedRamp::write(std::uint64_t from, std::uint64_t to) {
    auto next = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t at = from; at < to; at += kFramesPerChunk) {
        bytes.clear();
        // Frame i holds i truncated to 16 bits, little-endian, in both channels: frame 65537 holds
        // 1, so its bytes are 01 00 01 00. The last chunk stops at `to`, so it may be shorter than
        // 441 frames.
        for (std::uint64_t i = at; i < std::min(at + kFramesPerChunk, to); ++i) {
            const auto value = static_cast<std::uint16_t>(i);
            for (int channel = 0; channel < 2; ++channel) {
                bytes.push_back(static_cast<std::uint8_t>(value));
                bytes.push_back(static_cast<std::uint8_t>(value >> 8));
            }
        }
        DWORD written = 0;
        if (!WriteFile(m_fifo, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size()) {
            ADD_FAILURE() << "writing the ramp failed (error " << GetLastError() << ")";
            return false;
        }
        // A writer that fell behind goes on from now rather than catching up: what it owes
        // would reach the server at once, and Wine's waveIn reads through a 100 ms buffer,
        // beyond which the server drops the burst (tests/wine/capture_probe.cpp shows it). A
        // device never bursts; a pause of the feed is just a later frame.
        next = std::max(next + kChunk, std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next);
    }
    return true;
}

int ServerStatus::count(const std::string& what) {
    const std::optional<Snapshot> snapshot = readStatus();
    return snapshot ? countIn(*snapshot, what) : -1;
}

bool ServerStatus::waitFor(const std::string& what, int n) {
    const auto deadline = std::chrono::steady_clock::now() + kStatusTimeout;
    for (;;) {
        // Checked before the deadline, so a count that is already right returns at once.
        if (count(what) == n) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

MonitorRecording::MonitorRecording() {
    const std::string folder = runFolder();
    if (folder.empty()) {
        return;
    }
    m_path = folder + "\\monitor.raw";
    std::error_code error;
    const std::uintmax_t size = fs::file_size(utf8Path(m_path), error);
    if (error) {
        ADD_FAILURE() << "the runner's recording of the speaker is missing: " << m_path;
        return;
    }
    // Rounds the current size down to a whole frame, so reads stay frame-aligned even if the
    // runner is partway through writing a frame.
    m_offset = size - size % sizeof(StereoFrame);
    m_open = true;
}

std::vector<StereoFrame> MonitorRecording::read(std::chrono::milliseconds length) {
    // For 100 ms this gives 44100 * 100 / 1000 = 4410 frames; the wait below allows the stretch's
    // own length plus kMonitorSlack for it to be recorded.
    std::vector<StereoFrame> frames(static_cast<std::size_t>(kRate * length.count() / 1000));
    const std::uint64_t bytes = frames.size() * sizeof(StereoFrame);
    const auto deadline = std::chrono::steady_clock::now() + length + kMonitorSlack;
    for (;;) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(utf8Path(m_path), error);
        if (!error && size >= m_offset + bytes) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the speaker's recording stopped growing";
            return {};
        }
        std::this_thread::sleep_for(20ms);
    }
    std::ifstream in(utf8Path(m_path), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_offset));
    in.read(reinterpret_cast<char*>(frames.data()), static_cast<std::streamsize>(bytes));
    if (static_cast<std::uint64_t>(in.gcount()) != bytes) {
        ADD_FAILURE() << "cannot read the speaker's recording";
        return {};
    }
    // Advances only after a full read, so a failed read leaves the next read at the same place.
    m_offset += bytes;
    return frames;
}

} // namespace dd::test
