// A take at the real WAV size limit, in the 32-bit build: size_t and pointers are 32 bits there,
// while a full file's last frames lie past 4 GiB. The spool is filled to the limit for real (in
// /dev/shm when the system has it, so the 4 GiB live in memory rather than on a disk) and read
// back from another handle at 64-bit offsets.
#include "platform/common/audio_format.h"
#include "platform/common/utf8_path.h"
#include "platform/common/wav.h"
#include "platform/recorder/disk_file.h"
#include "platform/recorder/recorder.h"
#include "platform/recorder/spool.h"
#include "tests/wine/wine_run.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dd {
namespace {

constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

// A folder for 4 GiB: memory-backed when the system offers it, else the runner's folder.
std::string bigFolder() {
    const std::string shm = "Z:\\dev\\shm";
    const std::string base = test::exists(shm) ? shm : test::runFolder();
    return base + "\\dd-limit-" + std::to_string(GetCurrentProcessId());
}

// Bytes of the file at a 64-bit offset, read through a handle of its own.
std::vector<std::uint8_t> readAt(const std::string& path, std::uint64_t offset, DWORD size) {
    HANDLE file = CreateFileW(utf8Path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open " << path << " (error " << GetLastError() << ")";
        return {};
    }
    std::vector<std::uint8_t> bytes(size);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
        !ReadFile(file, bytes.data(), size, &read, nullptr)) {
        ADD_FAILURE() << "cannot read " << path << " at " << offset;
    }
    bytes.resize(read);
    CloseHandle(file);
    return bytes;
}

std::uint64_t fileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(utf8Path(path).c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

std::uint32_t field32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Fills a spool of the recorder's own format to the most a WAV header can describe, the last
// frame appended on its own where its offset (44 + 4294967252) is exactly 4 GiB: the header
// stays whole, the file holds every byte, and the take goes on in a new part.
TEST(SpoolAtTheWavLimit, TheLastFrameLandsPastFourGiBAndTheTakeGoesOnInANewPart) {
    const AudioFormat format{2, 44100, 16};
    const std::uint32_t limit = maxWavDataSize(format);
    ASSERT_EQ(limit, 4294967256u);
    const std::string folder = bigFolder();
    ASSERT_TRUE(test::makeFolder(folder)) << folder;
    const std::string path = folder + "\\录音.wav.part";

    Spool spool;
    ASSERT_TRUE(spool.create(path, format)) << logText(spool.lastError());
    ASSERT_EQ(spool.room(), limit);
    std::vector<std::uint8_t> block(64 * 1024 * 1024, 0x55);
    while (spool.room() >= block.size()) {
        ASSERT_TRUE(spool.append(block.data(), block.size())) << logText(spool.lastError());
    }
    const std::uint32_t beforeLast = spool.room() - format.bytesPerFrame();
    ASSERT_TRUE(spool.append(block.data(), beforeLast)) << logText(spool.lastError());
    ASSERT_EQ(std::uint64_t{kWavHeaderSize} + spool.dataSize(), kFourGiB);
    const std::array<std::uint8_t, 4> last = {0x12, 0x34, 0x56, 0x78};
    ASSERT_TRUE(spool.append(last.data(), last.size())) << logText(spool.lastError());
    EXPECT_EQ(spool.room(), 0u);
    EXPECT_EQ(spool.dataSize(), limit);
    EXPECT_FALSE(spool.append(last.data(), last.size())) << "a frame past the limit was taken";
    ASSERT_TRUE(spool.flush(Spool::Flush::ToDevice)) << logText(spool.lastError());

    EXPECT_EQ(fileSize(path), kWavHeaderSize + std::uint64_t{limit});
    const std::vector<std::uint8_t> header = readAt(path, 0, kWavHeaderSize);
    ASSERT_EQ(header.size(), kWavHeaderSize);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
    EXPECT_EQ(field32(header, 4), limit + 36);
    EXPECT_EQ(std::string(header.begin() + 36, header.begin() + 40), "data");
    EXPECT_EQ(field32(header, 40), limit);
    EXPECT_EQ(readAt(path, kFourGiB, 4), std::vector<std::uint8_t>(last.begin(), last.end()));
    EXPECT_EQ(readAt(path, kFourGiB - 4, 4), std::vector<std::uint8_t>(4, 0x55));

    RecordingFile finished;
    std::unique_ptr<DiskFile> held;
    ASSERT_TRUE(spool.startNextPart(finished, held)) << logText(spool.lastError());
    EXPECT_EQ(finished.path, path + ".1.wav");
    EXPECT_EQ(fileSize(finished.path), kWavHeaderSize + std::uint64_t{limit});
    EXPECT_EQ(spool.dataSize(), 0u);
    EXPECT_EQ(spool.room(), limit);
    ASSERT_TRUE(spool.append(last.data(), last.size()));
    ASSERT_TRUE(spool.flush(Spool::Flush::ToSystem));
    EXPECT_EQ(readAt(path, kWavHeaderSize, 4), std::vector<std::uint8_t>(last.begin(), last.end()));

    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->remove());
    spool.discard();
    RemoveDirectoryW(utf8Path(folder).c_str());
}

} // namespace
} // namespace dd
