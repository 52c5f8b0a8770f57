#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/common/utf8_path.h"
#include "platform/services/bytes.h"
#include "platform/services/files.h"
#include "platform/services/folder_claim.h"

namespace dd {
namespace {

namespace fs = std::filesystem;

// What the file at a UTF-8 path holds; empty when it cannot be read.
Bytes readFile(const std::string& path) {
    std::ifstream in(utf8Path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder per test, removed afterwards, holding names with non-ASCII characters as the
// program's own files have them. Names go to and from std::filesystem as UTF-8 explicitly: on
// Windows a plain std::string would pass through the ANSI code page.
class FileServices : public testing::Test {
  protected:
    void SetUp() override {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        m_folder = fs::temp_directory_path() / ("dd-services-" + std::string(test->name()) + "-" +
                                                std::to_string(std::random_device{}()));
        fs::create_directories(m_folder);
        m_savedCurrent = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(m_savedCurrent);
        fs::remove_all(m_folder);
    }

    fs::path at(const std::string& name) const { return m_folder / utf8Path(name); }
    std::string path(const std::string& name) const { return utf8Text(at(name)); }
    std::string folder() const { return utf8Text(m_folder); }

    void write(const std::string& name, const Bytes& content) const {
        std::ofstream out(at(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
        ASSERT_TRUE(out.good());
    }

    fs::path m_folder;
    fs::path m_savedCurrent;
};

TEST_F(FileServices, ExistsForAFileAndADirectoryButNotForMissingOrEmptyNames) {
    write("录音.wav", Bytes{1, 2, 3});
    fs::create_directory(at("文件夹"));

    EXPECT_TRUE(fileExists(path("录音.wav")));
    EXPECT_TRUE(fileExists(path("文件夹")));
    EXPECT_FALSE(fileExists(path("没有.wav")));
    EXPECT_FALSE(fileExists(""));
}

TEST_F(FileServices, DeleteRemovesAFileOnly) {
    write("录音.wav", Bytes{1});
    fs::create_directory(at("文件夹"));

    EXPECT_TRUE(deleteFile(path("录音.wav")));
    EXPECT_FALSE(fs::exists(at("录音.wav")));
    EXPECT_FALSE(deleteFile(path("录音.wav"))) << "already gone";
    EXPECT_FALSE(deleteFile(path("文件夹")));
    EXPECT_TRUE(fs::is_directory(at("文件夹")));
    EXPECT_FALSE(deleteFile(""));
}

TEST_F(FileServices, RenameGivesANewNameButNeverReplacesAFile) {
    write("录音.wav.part", Bytes{1, 2});
    write("2013年9月8日.wav", Bytes{3});

    EXPECT_FALSE(renameFile(path("录音.wav.part"), path("2013年9月8日.wav")));
    EXPECT_EQ(readFile(path("2013年9月8日.wav")), (Bytes{3})) << "the taken name is left alone";
    EXPECT_EQ(readFile(path("录音.wav.part")), (Bytes{1, 2}));

    EXPECT_TRUE(renameFile(path("录音.wav.part"), path("2013年9月8日 (2).wav")));
    EXPECT_EQ(readFile(path("2013年9月8日 (2).wav")), (Bytes{1, 2}));
    EXPECT_FALSE(fs::exists(at("录音.wav.part")));

    EXPECT_FALSE(renameFile(path("没有.wav"), path("新.wav")));
    EXPECT_FALSE(fs::exists(at("新.wav")));
    EXPECT_FALSE(renameFile("", path("新.wav")));
}

// Characters from no single ANSI code page (Chinese, Latin accents, a symbol): on Windows any
// narrow file call on the way would turn some of them into '?' and miss the file.
TEST_F(FileServices, NamesOutsideEveryAnsiCodePageWork) {
    fs::create_directory(at("测试 é ü ß ☃"));
    write("测试 é ü ß ☃/录音 ☃.wav", Bytes{7, 0, 7});
    const std::string name = path("测试 é ü ß ☃/录音 ☃.wav");

    EXPECT_TRUE(fileExists(path("测试 é ü ß ☃")));
    EXPECT_TRUE(fileExists(name));
    EXPECT_EQ(readFile(name), (Bytes{7, 0, 7}));
    EXPECT_TRUE(deleteFile(name));
    EXPECT_FALSE(fs::exists(at("测试 é ü ß ☃/录音 ☃.wav")));
}

TEST_F(FileServices, RelativeNamesFollowTheCurrentDirectory) {
    write("录音.wav", Bytes{9, 8});

    ASSERT_TRUE(changeDirectory(folder()));
    EXPECT_EQ(currentDirectory(), folder());
    EXPECT_TRUE(fileExists("录音.wav"));
    EXPECT_EQ(readFile("录音.wav"), (Bytes{9, 8}));
    EXPECT_TRUE(deleteFile("录音.wav"));
    EXPECT_FALSE(changeDirectory(path("没有")));
    EXPECT_EQ(currentDirectory(), folder()) << "a failed change leaves it as it was";
}

// The writable-folder probe: a probe file an earlier run left behind (the fixed name earlier
// versions used; a crash between create and delete leaves it) and copies probing at the same
// moment must all find a writable folder writable; otherwise a copy silently records elsewhere.
// What the probes leave is nothing but the files that were there: an empty leftover goes, one
// with content is someone's and stays.
TEST_F(FileServices, AWritableFolderStaysWritableWhateverProbesAreLeftOrRunning) {
    const std::string oldProbe =
        ".dongdong-recorder-probe-" + std::to_string(std::hash<std::string_view>{}(folder()));
    write(oldProbe, Bytes{});
    EXPECT_TRUE(canCreateFilesIn(folder())) << "an empty leftover probe";
    EXPECT_FALSE(fs::exists(at(oldProbe))) << "an empty leftover probe is swept";

    write(oldProbe, Bytes{1});
    EXPECT_TRUE(canCreateFilesIn(folder())) << "a leftover with content";
    EXPECT_EQ(readFile(path(oldProbe)), (Bytes{1})) << "a file with content is never touched";
    fs::remove(at(oldProbe));

    constexpr int kThreads = 8;
    constexpr int kTries = 200;
    std::atomic<int> ready{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
                std::this_thread::yield(); // all probe at once
            }
            for (int i = 0; i < kTries; ++i) {
                if (!canCreateFilesIn(folder())) {
                    refused.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 0) << "probes at the same moment called the folder unwritable";
    EXPECT_TRUE(fs::is_empty(m_folder)) << "a probe was left behind";
}

// One holder per folder, whichever of its names the claim uses; another folder is free, and a
// claim let go of can be taken. (Two processes: the end-to-end runs start a second copy.)
TEST_F(FileServices, AFolderIsClaimedByOneHolderAtATimeUnderAnyOfItsNames) {
    fs::create_directories(at("录音机"));
    fs::create_directories(at("别的"));
#ifdef _WIN32
    // Windows names differ in case only: the same folder, upper-cased, with a separator after.
    std::string alias = path("录音机") + "\\";
    for (char& c : alias) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
#else
    fs::create_directory_symlink(at("录音机"), at("链接"));
    const std::string alias = path("链接");
#endif
    FolderClaim first;
    FolderClaim second;
    FolderClaim other;
    ASSERT_EQ(first.claim(path("录音机")), FolderClaim::Result::Claimed);
    EXPECT_EQ(second.claim(path("录音机")), FolderClaim::Result::Taken);
    EXPECT_EQ(second.claim(alias), FolderClaim::Result::Taken);
    EXPECT_EQ(other.claim(path("别的")), FolderClaim::Result::Claimed);
#ifndef _WIN32
    // A folder that cannot be opened cannot be claimed; the caller decides what that means.
    FolderClaim missing;
    EXPECT_EQ(missing.claim(path("没有这个")), FolderClaim::Result::Failed);
#endif
    first.release();
    EXPECT_EQ(second.claim(alias), FolderClaim::Result::Claimed);
}

} // namespace
} // namespace dd
