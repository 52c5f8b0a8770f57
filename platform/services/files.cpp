#include "platform/services/files.h"

#include "platform/common/utf8_path.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace dd {

namespace {

// Texts are UTF-8 and reach the file system through utf8Path, never as plain narrow strings,
// which Windows would read in its ANSI code page (unable to name every folder).
namespace fs = std::filesystem;

// Names a probe may try before the folder counts as unwritable: with a random part in each,
// only a folder that refuses every name exhausts them.
constexpr int kProbeTries = 16;

long processId() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

} // namespace

bool fileExists(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    return fs::exists(utf8Path(path), error);
}

bool deleteFile(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    const fs::path name = utf8Path(path);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(name, error);
    // fs::remove would also take an empty directory; this service deletes files only.
    if (error || !fs::exists(status) || fs::is_directory(status)) {
        return false;
    }
    return fs::remove(name, error) && !error;
}

bool renameFile(std::string_view from, std::string_view to) {
    if (from.empty() || to.empty()) {
        return false;
    }
    const fs::path source = utf8Path(from);
    const fs::path target = utf8Path(to);
    std::error_code error;
    // A hard link is made only where the name is free, in one step, so two programs naming
    // files at the same moment cannot replace each other's; removing the old name completes
    // the rename.
    fs::create_hard_link(source, target, error);
    if (!error) {
        return fs::remove(source, error) || !fs::exists(source, error);
    }
    if (error == std::errc::file_exists) {
        return false;
    }
    // File systems without hard links (FAT) rename instead; fs::rename replaces, so the name is
    // checked first.
    if (fs::exists(target, error) || !fs::exists(source, error)) {
        return false;
    }
    fs::rename(source, target, error);
    return !error;
}

bool changeDirectory(std::string_view path) {
    std::error_code error;
    fs::current_path(utf8Path(path), error);
    return !error;
}

std::string currentDirectory() {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    return error ? std::string() : utf8Text(here);
}

bool canCreateFilesIn(std::string_view folder) {
    const fs::path where = utf8Path(folder);
    std::error_code error;
    // Earlier versions probed under this one fixed name; one a crash left behind is empty and
    // nobody's, and goes. Only an empty file: anything with content is someone's.
    const fs::path oldProbe =
        where / utf8Path(".dongdong-recorder-probe-" +
                         std::to_string(std::hash<std::string_view>{}(folder)));
    if (fs::is_regular_file(oldProbe, error) && fs::file_size(oldProbe, error) == 0 && !error) {
        fs::remove(oldProbe, error);
    }
    // Each try takes a name of its own (this process's id and a random part), created
    // exclusively so an existing file is never touched. A name that is taken, by a probe a crash
    // left or by another copy probing at this instant, says nothing about the folder: another
    // name is tried.
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    std::mt19937 random(seed() ^ static_cast<unsigned>(processId()));
    for (int attempt = 0; attempt < kProbeTries; ++attempt) {
        const fs::path probe =
            where / utf8Path(".dongdong-recorder-probe-" + std::to_string(processId()) + "-" +
                             std::to_string(counter.fetch_add(1)) + "-" + std::to_string(random()));
        errno = 0;
#ifdef _WIN32
        std::FILE* file = _wfopen(probe.c_str(), L"wxb");
#else
        std::FILE* file = std::fopen(probe.c_str(), "wxb");
#endif
        if (file == nullptr) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        std::fclose(file);
        fs::remove(probe, error);
        return true;
    }
    return false;
}

bool makeFolders(std::string_view path) {
    std::error_code error;
    fs::create_directories(utf8Path(path), error);
    return fs::is_directory(utf8Path(path), error);
}

} // namespace dd
