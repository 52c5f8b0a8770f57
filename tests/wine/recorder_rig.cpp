/*
 * Implements the Windows rig's out-of-line parts: a child recorder started from the test program's
 * own folder, with its spool handed over through an environment variable; server stop, start,
 * freeze and thaw requests to the runner, whose flags the destructor uses to put the server back;
 * and file helpers that go through wide names. open() creates the ramp that every feed writes, so
 * a test calls it first.
 */
#include "recorder_rig.h"

#include "platform/common/utf8_path.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>

namespace dd::test {
namespace {

// The folder of this test program, where the child program lies.
std::wstring ownFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // Keeps everything before the last separator, so "C:\run\tests.exe" gives "C:\run".
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

} // namespace

ChildRecorder::ChildRecorder(const std::string& spool) {
    // The spool's name travels in UTF-16, so any name works.
    SetEnvironmentVariableW(L"DD_CHILD_SPOOL", utf8Path(spool).c_str());
    // The quotes keep a folder with spaces as one program name; the buffer must be writable, as
    // CreateProcessW may change it, hence data() of a non-const string.
    std::wstring command = L"\"" + ownFolder() + L"\\recorder_wine_child.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // With a null environment the child inherits this process's, DD_CHILD_SPOOL included, so the
    // variable is set just before the call and removed just after, out of reach of later children.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
        m_process = process.hProcess;
        m_thread = process.hThread;
    } else {
        ADD_FAILURE() << "cannot start the child recorder (error " << GetLastError() << ")";
    }
    SetEnvironmentVariableW(L"DD_CHILD_SPOOL", nullptr);
}

bool ChildRecorder::running() const {
    return started() && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

bool ChildRecorder::kill() {
    if (!started()) {
        return false;
    }
    // The handles are closed whatever the wait says, so started() turns false and a second kill
    // returns false.
    TerminateProcess(m_process, 9);
    const bool gone = WaitForSingleObject(m_process, 10000) == WAIT_OBJECT_0;
    CloseHandle(m_process);
    CloseHandle(m_thread);
    m_process = nullptr;
    m_thread = nullptr;
    return gone;
}

RecorderRig::~RecorderRig() {
    if (m_serverFrozen) {
        // A frozen server is thawed before a stopped one is started.
        EXPECT_TRUE(askRunner("thaw-server"));
    }
    if (m_serverStopped) {
        EXPECT_TRUE(askRunner("start-server"));
    }
}

bool RecorderRig::open() {
    const std::string run = runFolder();
    if (run.empty()) {
        return false;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterised test names contain '/', which would make a subfolder.
    std::replace(name.begin(), name.end(), '/', '-');
    m_folder = run + "\\测试 é ü ß ☃\\" + name;
    if (!makeFolder(m_folder)) {
        ADD_FAILURE() << "cannot make " << m_folder;
        return false;
    }
    m_ramp = std::make_unique<PacedRamp>();
    return m_ramp->isOpen();
}

bool RecorderRig::killServer() {
    if (!askRunner("stop-server")) {
        return false;
    }
    m_serverStopped = true;
    return true;
}

bool RecorderRig::restartServer() {
    if (!askRunner("start-server")) {
        return false;
    }
    m_serverStopped = false;
    // The restarted server has a new FIFO, so a fresh ramp is opened on it.
    m_ramp = std::make_unique<PacedRamp>();
    return m_ramp->isOpen();
}

bool RecorderRig::freezeServer() {
    // The flag holds the runner's answer, so the destructor thaws only a server that was frozen.
    m_serverFrozen = askRunner("freeze-server");
    return m_serverFrozen;
}

bool RecorderRig::thawServer() {
    if (!askRunner("thaw-server")) {
        return false;
    }
    m_serverFrozen = false;
    return true;
}

std::optional<WavFile> RecorderRig::wavAt(const std::string& path) {
    const auto bytes = readBytes(path);
    return bytes ? parseWav(*bytes) : std::nullopt;
}

std::string RecorderRig::readText(const std::string& path) {
    const auto bytes = readBytes(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<std::string> RecorderRig::namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(utf8Path(folder))) {
        names.push_back(utf8Text(entry.path().filename()));
    }
    // Sorted, so a test can compare listings whatever order the system gives.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::time_t> RecorderRig::modifiedTime(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(utf8Path(path).c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    // 100 ns steps since 1601.
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;
    // Joins the two halves into one 64-bit count; less the 1970 count and divided by ten million
    // steps a second, it gives Unix seconds.
    const std::uint64_t ticks = std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                                data.ftLastWriteTime.dwLowDateTime;
    return static_cast<std::time_t>((ticks - kUnixEpoch) / 10000000);
}

} // namespace dd::test
