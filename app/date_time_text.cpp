#include "app/date_time_text.h"

#include "app/texts.h"
#include "platform/services/text.h"

namespace dd {

// The date is always written; the time is written down to its last non-zero field, except
// that a non-zero second brings the minute along even when that is 0, so "14时0分9秒" never
// reads as "14时9秒". Exactly midnight has no time part at all.
std::string dateTimeText(const DateTime& when) {
    std::string text =
        concatText({std::to_string(when.year), texts::kYear, std::to_string(when.month),
                    texts::kMonth, std::to_string(when.day), texts::kDay});
    if (when.second != 0) {
        return concatText({text, std::to_string(when.hour), texts::kHour,
                           std::to_string(when.minute), texts::kMinute, std::to_string(when.second),
                           texts::kSecond});
    }
    if (when.minute != 0) {
        return concatText({text, std::to_string(when.hour), texts::kHour,
                           std::to_string(when.minute), texts::kMinute});
    }
    if (when.hour != 0) {
        return concatText({text, std::to_string(when.hour), texts::kHour});
    }
    return text;
}

} // namespace dd
