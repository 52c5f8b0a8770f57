// The one place a Win32 error code (GetLastError) becomes text. Pure function: any thread.
#pragma once

#include <windows.h>

#include <string>

namespace dd {

// The system's description of an error code, as UTF-8 without the trailing line break and full
// stop; "error <code>" when the system has none.
std::string systemErrorText(DWORD code);

} // namespace dd
