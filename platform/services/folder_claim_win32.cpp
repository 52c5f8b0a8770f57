// The folder claim on Windows: a mutex named after the folder's full path, in the session's
// namespace. Paths differ only in case on Windows, so the name is taken from the upper-cased
// path; a hash of it keeps the name short and free of backslashes.
#include "platform/common/utf8_path.h"
#include "platform/services/folder_claim.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace dd {
namespace {

std::wstring mutexName(const std::string& folder) {
    const std::wstring given = utf8Path(folder.empty() ? "\\" : folder + "\\").wstring();
    std::wstring full(MAX_PATH, L'\0');
    DWORD length =
        GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.assign(length, L'\0');
        length =
            GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    full.resize(length > 0 && length < full.size() ? length : 0);
    if (full.empty()) {
        full = given;
    }
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) {
        full.pop_back();
    }
    CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    // FNV-1a over the UTF-16 code units.
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t unit : full) {
        hash = (hash ^ static_cast<std::uint16_t>(unit)) * 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\dongdong-recorder-%016llx",
                  static_cast<unsigned long long>(hash));
    return name;
}

} // namespace

FolderClaim::Result FolderClaim::claim(const std::string& folder) {
    release();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName(folder).c_str());
    if (mutex == nullptr) {
        return GetLastError() == ERROR_ACCESS_DENIED ? Result::Taken : Result::Failed;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return Result::Taken;
    }
    m_handle = reinterpret_cast<std::intptr_t>(mutex);
    return Result::Claimed;
}

void FolderClaim::release() {
    if (m_handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = -1;
    }
}

} // namespace dd
