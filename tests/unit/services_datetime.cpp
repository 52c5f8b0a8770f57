#include <gtest/gtest.h>

#include <ctime>

#include "platform/services/datetime.h"

namespace dd {
namespace {

// The moment a local date and time stands for, by the C library's own conversion.
std::time_t asLocalMoment(const DateTime& when) {
    std::tm parts{};
    parts.tm_year = when.year - 1900;
    parts.tm_mon = when.month - 1;
    parts.tm_mday = when.day;
    parts.tm_hour = when.hour;
    parts.tm_min = when.minute;
    parts.tm_sec = when.second;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

TEST(CurrentDateTime, IsTheLocalWallClockToTheSecond) {
    // Read back through the C library's own local-time conversion: a month or year off by one,
    // or universal time in place of local time (the tests run with TZ set to UTC+8), lands
    // outside the bracket.
    const std::time_t before = std::time(nullptr);
    const DateTime now = currentDateTime();
    const std::time_t after = std::time(nullptr);
    const std::time_t read = asLocalMoment(now);
    EXPECT_LE(before, read);
    EXPECT_LE(read, after);
}

// The moment a file was last written names a recording found after a crash: it must come back as
// the same local time the clock would have shown then, across a year and a leap day.
TEST(LocalDateTime, IsTheLocalWallClockOfThatMoment) {
    for (const std::time_t moment : {std::time_t{1378620303}, std::time_t{1709251199},
                                     std::time_t{1798761599}, std::time(nullptr)}) {
        const DateTime when = localDateTime(moment);
        EXPECT_EQ(asLocalMoment(when), moment)
            << when.year << "-" << when.month << "-" << when.day << " " << when.hour << ":"
            << when.minute << ":" << when.second;
    }
}

} // namespace
} // namespace dd
