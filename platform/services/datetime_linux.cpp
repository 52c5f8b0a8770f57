// The local clock on Linux. The rest of the date-time service is portable (datetime.cpp).
#include "platform/common/log.h"
#include "platform/services/datetime.h"

#include <ctime>

namespace dd {

DateTime currentDateTime() {
    return localDateTime(std::time(nullptr));
}

DateTime localDateTime(std::time_t seconds) {
    std::tm parts{};
    // localtime_r rather than std::localtime: the sound workers run on other threads, and the
    // reentrant call shares no static buffer with anyone.
    if (localtime_r(&seconds, &parts) == nullptr) {
        // Only a clock beyond the range of the calendar gets here; the zero date-time then
        // names the file, which still saves.
        logLine("the local time cannot be read");
        return DateTime{};
    }
    return DateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                    parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

} // namespace dd
