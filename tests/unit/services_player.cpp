#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/common/utf8_path.h"
#include "platform/services/platform_services.h"
#include "platform/services/sound_player.h"

namespace dd {
namespace {

// A file is judged by its header before the call returns, so a refusal needs no sound server:
// what reaches the speaker is tested against a real server (player_test).
TEST(SoundPlayer, RefusesAFileThatCannotBeOpenedOrIsNotAPlayableWav) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() /
        ("dd-player-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir / utf8Path("文件夹"));
    // Paths are UTF-8 texts, as the application passes them.
    const auto name = [&](const std::string& file) { return utf8Text(dir / utf8Path(file)); };
    const auto write = [&](const std::string& file, const std::string& content) {
        std::ofstream(dir / utf8Path(file), std::ios::binary) << content;
        return name(file);
    };
    const std::vector<std::string> unplayable{
        "",
        name("没有.wav"),
        name("文件夹"),
        write("空.wav", ""),
        write("文本.wav", "RIFF is not enough: this is a text file"),
        // The recorder's header of a take with no samples.
        write("只有头.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0"
                                        "\x10\xb1\x02\0\x04\0\x10\0data\0\0\0\0",
                                        44)),
        // A format but no data chunk at all.
        write("没有数据.wav", std::string("RIFF\x1c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0"
                                          "\x10\xb1\x02\0\x04\0\x10\0",
                                          36)),
    };
    SoundPlayer player;
    PlatformServices services;
    for (const std::string& path : unplayable) {
        // One that cannot be opened says so; one that opens holds no sound to play.
        const FailureKind why = path.empty() || path == name("没有.wav") || path == name("文件夹")
                                    ? FailureKind::FileUnreadable
                                    : FailureKind::NoPlayableSound;
        EXPECT_EQ(player.playFile(path).kind, why) << path;
        EXPECT_EQ(services.playFile(path).kind, why) << path;
    }
    EXPECT_EQ(player.activeWorkers(), 0u) << "a refused file started a worker";
    fs::remove_all(dir);
}

#ifndef _WIN32
// A FIFO under a recording's name: opening it for reading would wait for a writer that never
// comes, freezing the window that asked. It is refused at once, before anything is read.
TEST(SoundPlayer, RefusesAFifoWithoutWaitingForAWriter) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() /
        ("dd-fifo-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const std::string fifo = utf8Text(dir / utf8Path("录音.wav"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PlatformServices services;
    auto played = std::async(std::launch::async, [&] { return services.playFile(fifo); });
    if (played.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        ADD_FAILURE() << "playFile waited for a writer on the FIFO";
        // A writer, so that the blocked call returns and the test can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    EXPECT_EQ(played.get().kind, FailureKind::FileUnreadable);
    fs::remove_all(dir);
}
#endif

} // namespace
} // namespace dd
