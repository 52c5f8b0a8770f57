// The local clock on Windows. The rest of the date-time service is portable (datetime.cpp).
#include "platform/common/log.h"
#include "platform/services/datetime.h"

#include <windows.h>

#include <ctime>

namespace dd {

DateTime currentDateTime() {
    // The system's own local time, in the time zone the user chose in Windows.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return DateTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

DateTime localDateTime(std::time_t seconds) {
    std::tm parts{};
    // localtime_s converts with the same time-zone rules as the system's local time.
    if (localtime_s(&parts, &seconds) != 0) {
        logLine("a file's local time cannot be read");
        return DateTime{};
    }
    return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                    parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

} // namespace dd
