// Where recordings go when the program's own folder cannot be written, and how the user's
// music folder is found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/common/utf8_path.h"
#include "platform/services/recording_folder.h"
#include "platform/services/rundir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace dd {
namespace {

namespace fs = std::filesystem;

// Each test gets its own root in the temporary folder, named by the run's random seed and the
// test's name, holding an empty "run" folder, a "home" folder and a regular file "plain-file".
class RecordingFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() /
                 ("dd-folder-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_root / "run");
        fs::create_directories(m_root / "home");
        // Nothing can be created below a regular file, so a path under "plain-file" stands for a
        // folder that can neither exist nor be made.
        std::ofstream(m_root / "plain-file") << "x";
    }
    void TearDown() override { fs::remove_all(m_root); }
    // Joins with pathSeparator() as text rather than through fs::path, so expected strings match
    // chooseRecordingFolder's results character for character.
    std::string at(const std::string& name) const {
        return utf8Text(m_root) + std::string(pathSeparator()) + name;
    }

    fs::path m_root;
};

TEST_F(RecordingFolderTest, ChoosesTheRunDirectoryOrTheMusicSubfolder) {
    // A folder "under a regular file" cannot be written even by root.
    const std::string separator(pathSeparator());
    const std::string readOnly = at("plain-file") + separator + "run";
    const std::string music = at("home") + separator + "Music";
    struct Case {
        std::string runDirectory;
        std::optional<std::string> music;
        std::string expected;
    };
    // A writable run folder is kept; an unwritable one gives way to the subfolder made in the
    // music folder; with no music folder, or one that cannot be made, the unwritable run folder
    // comes back as given.
    const Case cases[] = {
        {at("run"), music, at("run")},
        {readOnly, music, music + separator + "咚咚鸟录音"},
        {readOnly, std::nullopt, readOnly},
        {readOnly, at("plain-file") + separator + "Music", readOnly}, // nowhere to go: stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseRecordingFolder(c.runDirectory, c.music, separator, "咚咚鸟录音"),
                  c.expected)
            << c.runDirectory;
    }
    // The chosen music subfolder is created by the call, not only named.
    EXPECT_TRUE(fs::is_directory(utf8Path(music + separator + "咚咚鸟录音")));
    // The probe leaves nothing behind.
    EXPECT_TRUE(fs::is_empty(at("run")));
}

#ifdef _WIN32
// Wine's fresh prefix, like Windows, keeps the known folder Music in the user's profile.
TEST(MusicFolder, IsTheKnownMusicFolderInTheUsersProfile) {
    wchar_t profile[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    ASSERT_GT(length, 0u);
    // GetEnvironmentVariableW returns the size it needs when the buffer is too small, so a length
    // of MAX_PATH or more means the profile path did not fit.
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    const std::optional<std::string> music = userMusicFolder();
    ASSERT_TRUE(music);
    EXPECT_EQ(fs::path(std::wstring(profile, length)) / L"Music", utf8Path(*music));
    EXPECT_TRUE(fs::is_directory(utf8Path(*music)));
}
#else
// Both variables point into the root and "config" does not exist yet, so the first lookup finds no
// user-dirs file and falls back to HOME plus "/Music".
TEST_F(RecordingFolderTest, MusicFolderComesFromTheUserDirsFileElseHomeMusic) {
    const std::string home = at("home");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", at("config").c_str(), 1);
    EXPECT_EQ(userMusicFolder(), home + "/Music");

    fs::create_directories(at("config"));
    struct Case {
        std::string line;
        std::string expected;
    };
    // "$HOME" is expanded, an absolute path is taken as written, the home folder alone counts as
    // no music folder, and a commented-out line is ignored.
    const Case cases[] = {
        {"XDG_MUSIC_DIR=\"$HOME/音乐\"", home + "/音乐"},
        {"XDG_MUSIC_DIR=\"/srv/music\"", "/srv/music"},
        {"XDG_MUSIC_DIR=\"$HOME/\"", home + "/Music"}, // the home folder itself means none
        {"# XDG_MUSIC_DIR=\"/elsewhere\"", home + "/Music"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the file, with a desktop entry ahead of the line under test so the
        // music entry has to be picked out from others.
        std::ofstream(at("config/user-dirs.dirs")) << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                   << c.line << "\n";
        EXPECT_EQ(userMusicFolder(), c.expected) << c.line;
    }
    ::unsetenv("XDG_CONFIG_HOME");
}
#endif

} // namespace
} // namespace dd
