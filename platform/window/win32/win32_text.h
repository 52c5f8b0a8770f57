// Texts across the Win32 boundary: the program's UTF-8 to the wide (UTF-16) strings of the W
// functions and back (the system's error messages are platform/common/win32_error.h). Pure
// functions: any thread.
#pragma once

#include <windows.h>

#include <string>

namespace dd::win32 {

// UTF-8 to UTF-16. Bytes that are not UTF-8 become U+FFFD rather than failing the call.
std::wstring widen(const std::string& text);

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string narrow(const std::wstring& text);

} // namespace dd::win32
