/*
 * Turns a Win32 error code into UTF-8 text by asking the system for its message, trimming what
 * trails it, and falling back to the bare code number when nothing is left.
 */
#include "platform/common/win32_error.h"

#include "platform/common/utf8_path.h"

#include <filesystem>

namespace dd {

std::string systemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // ALLOCATE_BUFFER makes the system allocate the text and store its address in buffer, hence
    // the pointer-to-pointer cast and the LocalFree below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length > 0 && buffer) {
        message.assign(buffer, length);
    }
    if (buffer) {
        LocalFree(buffer);
    }
    // A message ending in ".\r\n" loses all three characters, so it can sit inside a longer log
    // line.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    const std::string text = utf8Text(std::filesystem::path(message));
    // An unknown code, or a message that was only trailing characters, gives "error " followed by
    // the decimal code.
    return text.empty() ? "error " + std::to_string(code) : text;
}

} // namespace dd
