#include "platform/services/files.h"

#include "platform/common/utf8_path.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace dd {

namespace {

// Texts are UTF-8 and reach the file system through utf8Path, never as plain narrow strings,
// which Windows would read in its ANSI code page (unable to name every folder).
namespace fs = std::filesystem;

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
    // A name no recording uses; created exclusively, so an existing file is never touched.
    const fs::path probe =
        utf8Path(folder) / utf8Path(".dongdong-recorder-probe-" +
                                    std::to_string(std::hash<std::string_view>{}(folder)));
    std::error_code error;
    {
        std::FILE* file = nullptr;
#ifdef _WIN32
        file = _wfopen(probe.c_str(), L"wxb");
#else
        file = std::fopen(probe.c_str(), "wxb");
#endif
        if (file == nullptr) {
            return false;
        }
        std::fclose(file);
    }
    fs::remove(probe, error);
    return true;
}

bool makeFolders(std::string_view path) {
    std::error_code error;
    fs::create_directories(utf8Path(path), error);
    return fs::is_directory(utf8Path(path), error);
}

} // namespace dd
