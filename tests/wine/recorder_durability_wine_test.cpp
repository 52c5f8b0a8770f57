// What a take must survive on Windows, under Wine against the runner's private PulseAudio server
// fed the ramp: a recorder killed mid-take (TerminateProcess, as a crash would end it) leaves a
// spool that recovery finishes; a live recorder's spool, held through its share mode, is never
// touched and reads as a complete WAV from another handle while the take runs; a take longer
// than the part size goes on in new files, frame for frame; a save that cannot be written says
// why and leaves no file; a disk with too little room for a stop raises the alarm.
#include "platform/common/utf8_path.h"
#include "platform/recorder/capture.h"
#include "platform/recorder/sound_recorder.h"
#include "platform/recorder/spool_recovery.h"
#include "tests/support/ramp.h"
#include "tests/wine/wine_run.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dd {
namespace {

constexpr std::uint64_t kSecond = 44100; // frames of the ramp
// Wine hands captured audio on in whole 10 ms periods, and the backend's buffers take 50 ms:
// every stretch written is a whole number of these, so none stays inside Wine at the end.
constexpr std::uint64_t kHalfSecond = kSecond / 2;
constexpr std::uint32_t kFrameBytes = 4;

std::uint32_t field(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

struct Wav {
    std::uint32_t riffSize = 0;
    std::uint32_t dataSize = 0;
    std::uint16_t channels = 0;
    std::size_t fileSize = 0;
    std::vector<std::uint8_t> samples;
    // Both sizes agree with the file's length, in whole frames.
    bool complete() const {
        return riffSize + 8u == fileSize && dataSize + 44u == fileSize &&
               dataSize % kFrameBytes == 0;
    }
};

std::optional<Wav> readWav(const std::string& path) {
    const auto bytes = test::readBytes(path);
    if (!bytes || bytes->size() < 44 || std::string(bytes->begin(), bytes->begin() + 4) != "RIFF" ||
        std::string(bytes->begin() + 36, bytes->begin() + 40) != "data") {
        return std::nullopt;
    }
    Wav wav;
    wav.riffSize = field(*bytes, 4);
    wav.channels = static_cast<std::uint16_t>((*bytes)[22] | (*bytes)[23] << 8);
    wav.dataSize = field(*bytes, 40);
    wav.fileSize = bytes->size();
    wav.samples.assign(bytes->begin() + 44, bytes->end());
    return wav;
}

std::vector<std::uint8_t> samplesOfCompleteWav(const std::string& path) {
    const auto wav = readWav(path);
    if (!wav) {
        ADD_FAILURE() << "no WAV file at " << path;
        return {};
    }
    EXPECT_TRUE(wav->complete()) << path << ": riff " << wav->riffSize << ", data " << wav->dataSize
                                 << ", file " << wav->fileSize;
    return wav->samples;
}

// Waits (up to 10 s) until the file, read while its recorder holds it, is a complete WAV of
// exactly frames frames; its samples, or empty after a failure.
std::vector<std::uint8_t> waitForCompleteWav(const std::string& path, std::uint64_t frames) {
    std::size_t lastSize = 0;
    for (int i = 0; i < 500; ++i) {
        const auto wav = readWav(path);
        lastSize = wav ? wav->fileSize : 0;
        if (wav && wav->complete() && wav->dataSize == frames * kFrameBytes) {
            return wav->samples;
        }
        Sleep(20);
    }
    ADD_FAILURE() << path << " never became a complete WAV of " << frames
                  << " frames; it last held " << lastSize << " bytes";
    return {};
}

// The names in a folder, sorted.
std::vector<std::wstring> namesIn(const std::string& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(utf8Path(folder))) {
        names.push_back(entry.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The folder of this test program, where the child program lies.
std::wstring ownFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

// recorder_wine_child.exe recording into a spool; killed when it goes.
class ChildRecorder {
  public:
    explicit ChildRecorder(const std::string& spool) {
        SetEnvironmentVariableW(L"DD_CHILD_SPOOL", utf8Path(spool).c_str());
        std::wstring command = L"\"" + ownFolder() + L"\\recorder_wine_child.exe\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &m_process)) {
            ADD_FAILURE() << "cannot start the child recorder (error " << GetLastError() << ")";
            m_process = {};
        }
        SetEnvironmentVariableW(L"DD_CHILD_SPOOL", nullptr);
    }
    ChildRecorder(const ChildRecorder&) = delete;
    ChildRecorder& operator=(const ChildRecorder&) = delete;
    ~ChildRecorder() { kill(); }

    bool started() const { return m_process.hProcess != nullptr; }
    bool running() const {
        return started() && WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT;
    }
    // Ends it at once, as a crash would, and waits until it is gone.
    bool kill() {
        if (!started()) {
            return false;
        }
        TerminateProcess(m_process.hProcess, 9);
        const bool gone = WaitForSingleObject(m_process.hProcess, 10000) == WAIT_OBJECT_0;
        CloseHandle(m_process.hProcess);
        CloseHandle(m_process.hThread);
        m_process = {};
        return gone;
    }

  private:
    PROCESS_INFORMATION m_process{};
};

class DurableWineRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string run = test::runFolder();
        ASSERT_FALSE(run.empty());
        m_folder = run + "\\持久 é ü ☃\\" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(test::makeFolder(m_folder)) << m_folder;
        m_ramp = std::make_unique<test::PacedRamp>();
        ASSERT_TRUE(m_ramp->isOpen());
    }

    std::string file(const std::string& name) const { return m_folder + "\\" + name; }

    std::unique_ptr<SoundRecorder> recorder(const std::string& spool, RecorderLimits limits = {}) {
        auto made = std::make_unique<SoundRecorder>(spool, makeCaptureBackend(), limits);
        EXPECT_TRUE(made->setFormat(2, 44100, 16)); // the ramp's own format
        return made;
    }

    void feed(std::uint64_t from, std::uint64_t to) {
        ASSERT_TRUE(m_ramp->write(from, to)) << "the ramp's FIFO stopped taking frames";
    }

    std::string m_folder;
    std::unique_ptr<test::PacedRamp> m_ramp;
};

TEST_F(DurableWineRecording, AKilledRecordersSpoolIsRecoveredAndALiveOnesIsNeverTouched) {
    const std::string spool = file("录音.wav.part");
    const std::time_t began = std::time(nullptr);
    ChildRecorder child(spool);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(test::ServerStatus::waitFor("source-outputs", 1)) << "the child does not record";
    feed(0, 4 * kHalfSecond);
    // Read from another handle while the take runs: a complete WAV of what came so far.
    EXPECT_EQ(test::rampRuns(waitForCompleteWav(spool, 4 * kHalfSecond)),
              test::expectedRampRuns({{0, 4 * kHalfSecond}}));

    // The live recorder's spool: recovery passes it by, and another recorder cannot take it.
    const auto before = test::readBytes(spool);
    ASSERT_TRUE(before);
    const SpoolRecovery whileAlive = recoverAbandonedSpools(spool);
    EXPECT_TRUE(whileAlive.recordings.empty());
    EXPECT_TRUE(whileAlive.errors.empty());
    {
        auto second = recorder(spool);
        EXPECT_FALSE(second->start());
        EXPECT_TRUE(second->lastError().failed());
    }
    EXPECT_EQ(test::readBytes(spool), before);
    EXPECT_EQ(test::ServerStatus::count("source-outputs"), 1) << "the refused one must not record";
    ASSERT_TRUE(child.running());

    const std::uint64_t fed = 10 * kHalfSecond;
    feed(4 * kHalfSecond, fed);
    ASSERT_TRUE(child.kill());

    const SpoolRecovery recovery = recoverAbandonedSpools(spool);
    EXPECT_TRUE(recovery.errors.empty())
        << recovery.errors.front().path << ": " << logText(recovery.errors.front().why);
    ASSERT_EQ(recovery.recordings.size(), 1u);
    const RecordingFile& recovered = recovery.recordings[0];
    EXPECT_FALSE(test::exists(spool)) << "the name must be free for the next take";
    // Wine's capture path holds more than a native one; what the recorder itself holds is
    // bounded by the Linux test.
    test::expectRecoveredRampPrefix(samplesOfCompleteWav(recovered.path), 4 * kHalfSecond, fed,
                                    "TerminateProcess", 2.0);
    EXPECT_GE(recovered.lastWritten, began);
    EXPECT_LE(recovered.lastWritten, std::time(nullptr));

    // The spool's name takes a new recording at once.
    auto next = recorder(spool);
    EXPECT_TRUE(next->start());
}

// The application recovers at start-up, but a start must never empty a spool it did not write.
TEST_F(DurableWineRecording, StartHandsOverWhatADeadRecorderLeftInTheSpool) {
    const std::string spool = file("录音.wav.part");
    {
        // Header never updated, then half a second of the ramp: what a killed recorder leaves.
        auto left = recorder(file("left.wav.part"));
        ASSERT_TRUE(left->start());
        feed(0, kHalfSecond);
        ASSERT_TRUE(left->save(file("left.wav"), true));
        auto bytes = test::readBytes(file("left.wav"));
        ASSERT_TRUE(bytes);
        std::fill(bytes->begin() + 4, bytes->begin() + 8, 0);
        std::fill(bytes->begin() + 40, bytes->begin() + 44, 0);
        std::ofstream out(utf8Path(spool), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes->data()),
                  static_cast<std::streamsize>(bytes->size()));
    }
    auto take = recorder(spool);
    ASSERT_TRUE(take->start());
    const auto handed = take->takeFinishedParts();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(test::rampRuns(samplesOfCompleteWav(handed[0].path)),
              test::expectedRampRuns({{0, kHalfSecond}}));
    feed(2 * kHalfSecond, 3 * kHalfSecond);
    ASSERT_TRUE(take->save(file("take.wav"), true));
    EXPECT_EQ(test::rampRuns(samplesOfCompleteWav(file("take.wav"))),
              test::expectedRampRuns({{2 * kHalfSecond, 3 * kHalfSecond}}));
}

// A limit of 50001 bytes holds 12500 whole frames; the 50 ms buffers do not divide it, so the
// switch falls inside a buffer.
TEST_F(DurableWineRecording, PartsAtTheSizeLimitAndTheLastSaveAreTheRampFrameForFrame) {
    constexpr std::uint32_t kPartBytes = 50000;
    auto take = recorder(file("录音.wav.part"), RecorderLimits{kPartBytes + 1});
    std::atomic<int> notified{0};
    take->setNotifier([&notified] { notified.fetch_add(1); });
    ASSERT_TRUE(take->start());
    feed(0, 4 * kHalfSecond);
    EXPECT_TRUE(take->stop());

    const auto parts = take->takeFinishedParts();
    const std::uint64_t totalBytes = 4 * kHalfSecond * kFrameBytes;
    ASSERT_EQ(parts.size(), totalBytes / kPartBytes);
    EXPECT_GE(notified.load(), static_cast<int>(parts.size()));
    std::vector<std::uint8_t> joined;
    for (const RecordingFile& part : parts) {
        const auto wav = readWav(part.path);
        ASSERT_TRUE(wav) << part.path;
        EXPECT_TRUE(wav->complete()) << part.path;
        EXPECT_EQ(wav->dataSize, kPartBytes) << part.path;
        EXPECT_EQ(wav->channels, 2u);
        EXPECT_NE(part.lastWritten, 0);
        joined.insert(joined.end(), wav->samples.begin(), wav->samples.end());
    }
    EXPECT_TRUE(take->takeFinishedParts().empty()) << "each part is handed over once";

    ASSERT_TRUE(take->saveByMove(file("last.wav"), true));
    EXPECT_FALSE(test::exists(file("录音.wav.part"))) << "moved, not copied";
    const auto last = samplesOfCompleteWav(file("last.wav"));
    EXPECT_EQ(last.size(), totalBytes % kPartBytes);
    joined.insert(joined.end(), last.begin(), last.end());
    EXPECT_EQ(test::rampRuns(joined), test::expectedRampRuns({{0, 4 * kHalfSecond}}));
    EXPECT_EQ(take->droppedBytes(), 0u);
}

TEST_F(DurableWineRecording, ASaveThatCannotBeWrittenSaysWhyAndLeavesNoFile) {
    // Nobody can make a file under a regular file.
    ASSERT_TRUE(test::writeText(file("plain"), "a file, not a folder"));
    auto take = recorder(file("录音.wav.part"));
    ASSERT_TRUE(take->start());
    feed(0, kHalfSecond);
    ASSERT_TRUE(take->stop());
    const auto namesBefore = namesIn(m_folder);

    struct Method {
        const char* name;
        bool (Recorder::*save)(const std::string&, bool);
    };
    for (const Method& method :
         {Method{"save", &Recorder::save}, Method{"saveByMove", &Recorder::saveByMove}}) {
        EXPECT_FALSE(((*take).*method.save)(file("plain\\take.wav"), true)) << method.name;
        EXPECT_TRUE(take->lastError().failed()) << method.name << ": the reason is told";
        EXPECT_EQ(namesIn(m_folder), namesBefore) << method.name << ": no file, temporary or not";
    }
    // The recording is still whole.
    ASSERT_TRUE(take->save(file("take.wav"), true));
    EXPECT_EQ(test::rampRuns(samplesOfCompleteWav(file("take.wav"))),
              test::expectedRampRuns({{0, kHalfSecond}}));
    // No save by move took it, so the spool outlives the recorder, for the next start.
    take.reset();
    EXPECT_EQ(test::rampRuns(samplesOfCompleteWav(file("录音.wav.part"))),
              test::expectedRampRuns({{0, kHalfSecond}}));
}

// The free-space watch as Windows answers it: with a margin beyond any disk, the first flush finds
// too little room for a stop, says so and tells the owner; the take itself goes on whole.
TEST_F(DurableWineRecording, TooLittleRoomForAStopRaisesTheAlarmAndKeepsTheTake) {
    RecorderLimits limits;
    limits.spaceMarginBytes = std::uint64_t{1} << 62;
    auto take = recorder(file("录音.wav.part"), limits);
    std::atomic<int> notified{0};
    take->setNotifier([&notified] { notified.fetch_add(1); });
    ASSERT_TRUE(take->start());
    EXPECT_FALSE(take->lowOnSpace());
    feed(0, 2 * kHalfSecond);
    for (int i = 0; i < 250 && !take->lowOnSpace(); ++i) {
        Sleep(20);
    }
    ASSERT_TRUE(take->lowOnSpace());
    EXPECT_EQ(take->lastError().kind, FailureKind::DiskLow) << logText(take->lastError());
    EXPECT_LT(take->lastError().freeBytes, take->lastError().neededBytes)
        << "it names the room there is and the room a stop needs";
    EXPECT_GE(notified.load(), 1);
    ASSERT_TRUE(take->saveByMove(file("take.wav"), true));
    EXPECT_EQ(test::rampRuns(samplesOfCompleteWav(file("take.wav"))),
              test::expectedRampRuns({{0, 2 * kHalfSecond}}));
    EXPECT_EQ(take->droppedBytes(), 0u);
}

} // namespace
} // namespace dd
