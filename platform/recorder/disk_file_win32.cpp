// The recorder's files on Windows: handles opened with wide names, held through their sharing
// mode (others may read, never write, rename or delete), which the system drops when the process
// dies. Renames and deletes go through the open handle, since a name-based call would be refused
// by our own sharing mode.
#include "platform/common/utf8_path.h"
#include "platform/common/win32_error.h"
#include "platform/recorder/disk_file.h"

#include <windows.h>

#include <cstring>
#include <random>
#include <vector>

namespace dd {
namespace {

// Number of random names createBeside tries before giving up; each try costs one open call that
// fails when the name is taken.
constexpr int kCreateTries = 8;
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// m_handle keeps the HANDLE as an integer, so the -1 set by close() turns back into
// INVALID_HANDLE_VALUE here.
HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// FILE_SHARE_READ alone is what holds the file: another open that asks for write or delete access
// fails with ERROR_SHARING_VIOLATION, which create and openExisting report as Busy. DELETE access
// is asked for so that rename() and remove() can work through this handle.
HANDLE openHandle(const std::string& path, DWORD disposition) {
    return CreateFileW(utf8Path(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                       FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

bool DiskFile::isOpen() const {
    return handleOf(m_handle) != INVALID_HANDLE_VALUE;
}

// OPEN_ALWAYS opens an existing file or makes a new one, and the file is emptied only after the
// open has succeeded, so a file that another recorder holds fails as Busy before any of its bytes
// are touched.
DiskFile::Open DiskFile::create(const std::string& path) {
    close();
    const HANDLE handle = openHandle(path, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION) {
            return Open::Busy;
        }
        fail(systemErrorText(code));
        return Open::Failed;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    m_path = path;
    // truncate has already recorded lastError(); close() only gives the handle back.
    if (!truncate(0)) {
        close();
        return Open::Failed;
    }
    return Open::Ok;
}

DiskFile::Open DiskFile::openExisting(const std::string& path) {
    close();
    // OPEN_EXISTING fails on a missing file, which comes back as Failed with the system's reason.
    const HANDLE handle = openHandle(path, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION) {
            return Open::Busy;
        }
        fail(systemErrorText(code));
        return Open::Failed;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    m_path = path;
    return Open::Ok;
}

// CREATE_NEW refuses a name that exists, so each try either makes a fresh file, held from its
// first instant, or moves on to another random name: for path "a.rec" a try might give
// "a.rec.1f3c09ab.tmp".
bool DiskFile::createBeside(const std::string& path) {
    close();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        const std::string name = path + suffix;
        const HANDLE handle = openHandle(name, CREATE_NEW);
        if (handle != INVALID_HANDLE_VALUE) {
            m_handle = reinterpret_cast<std::intptr_t>(handle);
            m_path = name;
            return true;
        }
        const DWORD code = GetLastError();
        // Both codes mean the name was taken; any other failure stops at once.
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            return fail(systemErrorText(code));
        }
    }
    // Every try found its name taken.
    return fail(systemErrorText(ERROR_FILE_EXISTS));
}

// The OVERLAPPED offset places each call, so the handle's own file position is never used.
bool DiskFile::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                       std::size_t& written) {
    written = 0;
    while (written < size) {
        const std::uint64_t at = offset + written;
        OVERLAPPED position{};
        // The 64-bit offset is split into two DWORDs: at = 0x100000010 gives Offset 0x10 and
        // OffsetHigh 1.
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t left = size - written;
        // A DWORD carries the length, so writes go in pieces of at most 1 GiB: a 3 GiB write takes
        // three calls.
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(handleOf(m_handle), data + written, chunk, &done, &position)) {
            return fail(systemErrorText(GetLastError()));
        }
        // A call that takes nothing without an error is counted as a full disk, so the loop cannot
        // spin.
        if (done == 0) {
            return fail(systemErrorText(ERROR_DISK_FULL));
        }
        written += done;
    }
    return true;
}

DiskFile::Copied DiskFile::copyRangeFrom(DiskFile& source, std::uint64_t from, std::uint64_t to,
                                         std::uint64_t size) {
    // Windows copies ranges of a file only through the process (CopyFileEx takes whole files).
    (void)source;
    (void)from;
    (void)to;
    (void)size;
    // Callers copy through readAt and writeAt instead.
    return Copied::Unsupported;
}

bool DiskFile::readAt(std::uint64_t offset, std::uint8_t* data, std::size_t size,
                      std::size_t& read) {
    read = 0;
    while (read < size) {
        const std::uint64_t at = offset + read;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t left = size - read;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!ReadFile(handleOf(m_handle), data + read, chunk, &done, &position)) {
            const DWORD code = GetLastError();
            // Reading at or past the end reports ERROR_HANDLE_EOF; that ends the read with
            // success, and read tells how much came before it.
            return code == ERROR_HANDLE_EOF || fail(systemErrorText(code));
        }
        if (done == 0) {
            return true;
        }
        read += done;
    }
    return true;
}

std::optional<std::uint64_t> DiskFile::size() {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(m_handle), &size)) {
        fail(systemErrorText(GetLastError()));
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Sets the end of the file through the handle; create() uses this with 0 to empty a file it has
// just opened.
bool DiskFile::truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handleOf(m_handle), FileEndOfFileInfo, &end, sizeof end) ||
           fail(systemErrorText(GetLastError()));
}

std::string DiskFile::currentPath() const {
    if (!isOpen()) {
        return m_path;
    }
    std::wstring name(MAX_PATH, L'\0');
    // The first call may say the buffer is too small and give the size it needs; the second call
    // uses that size. If the name grew again in between, path() is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handleOf(m_handle), name.data(),
                                                       static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return m_path;
        }
        // A length below the buffer size is the name's length without its terminator, so the call
        // succeeded.
        if (length < name.size()) {
            name.resize(length);
            // "\\?\C:\…" and "\\?\UNC\server\…" as a user writes them.
            if (name.starts_with(L"\\\\?\\UNC\\")) {
                // "\\?\UNC\server\share\f" loses its first seven characters, which leaves
                // "\server\share\f", and one backslash in front makes "\\server\share\f".
                name = L"\\" + name.substr(7);
            } else if (name.starts_with(L"\\\\?\\")) {
                // "\\?\C:\f" becomes "C:\f".
                name = name.substr(4);
            }
            return utf8Text(std::filesystem::path(name));
        }
        name.assign(length, L'\0'); // the size it needs, terminator included
    }
    return m_path;
}

bool DiskFile::sync() {
    return FlushFileBuffers(handleOf(m_handle)) || fail(systemErrorText(GetLastError()));
}

// The name is set on the open handle, so the file stays open and held under its new name.
bool DiskFile::rename(const std::string& newPath, IfExists ifExists) {
    m_exists = false;
    const std::wstring name = utf8Path(newPath).wstring();
    // FILE_RENAME_INFO ends in the name itself, so it is built in a buffer of its own size.
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) +
                                     (name.size() + 1) * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = ifExists == IfExists::Replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    // FileNameLength counts bytes without the terminator; the buffer holds the terminator as well.
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    if (!SetFileInformationByHandle(handleOf(m_handle), FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size()))) {
        const DWORD code = GetLastError();
        // Either code means Refuse met an existing file; alreadyExists() reports it.
        m_exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
        return fail(systemErrorText(code));
    }
    m_path = newPath;
    return true;
}

std::optional<std::time_t> DiskFile::modificationTime() {
    FILETIME written{};
    if (!GetFileTime(handleOf(m_handle), nullptr, nullptr, &written)) {
        fail(systemErrorText(GetLastError()));
        return std::nullopt;
    }
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(written.dwHighDateTime) << 32 | written.dwLowDateTime;
    // FILETIME counts 100 ns ticks from 1601; subtracting the 1970 offset and dividing by
    // 10,000,000 gives Unix seconds, so kUnixEpochAsFileTime + 25,000,000 ticks is 2 s after 1970
    // (the half second is dropped).
    return static_cast<std::time_t>((ticks - kUnixEpochAsFileTime) / 10000000u);
}

bool DiskFile::setModificationTime(std::time_t when) {
    // The reverse of modificationTime: when = 1 gives kUnixEpochAsFileTime + 10,000,000 ticks.
    const std::uint64_t ticks = static_cast<std::uint64_t>(when) * 10000000u + kUnixEpochAsFileTime;
    FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return SetFileTime(handleOf(m_handle), nullptr, nullptr, &written) ||
           fail(systemErrorText(GetLastError()));
}

// Marking the file for deletion removes its name once the handle is closed, so close() below is
// what finishes the delete.
bool DiskFile::remove() {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool removed = SetFileInformationByHandle(handleOf(m_handle), FileDispositionInfo,
                                                    &disposition, sizeof disposition) ||
                         fail(systemErrorText(GetLastError()));
    close();
    return removed;
}

// Setting -1 keeps isOpen() false, so close() may be called again, as the destructor does.
void DiskFile::close() {
    if (isOpen()) {
        CloseHandle(handleOf(m_handle));
        m_handle = -1;
    }
}

std::optional<std::uint64_t> freeDiskSpace(const std::string& folder) {
    ULARGE_INTEGER available{};
    const std::wstring name = folder.empty() ? L"." : utf8Path(folder).wstring();
    // The first output is the space available to this caller, which may be less than the volume's
    // total free space when quotas apply; an empty folder means the current one.
    if (!GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(available.QuadPart);
}

bool syncFolder(const std::string&) {
    return true; // NTFS journals names itself
}

} // namespace dd
