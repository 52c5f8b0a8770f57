// Local date and time to the whole second. Pure functions, any thread.
#pragma once

#include <ctime>
#include <string>

namespace dd {

struct DateTime {
    int year = 0;
    int month = 0; // 1 to 12
    int day = 0;   // 1 to 31
    int hour = 0;  // 0 to 23
    int minute = 0;
    int second = 0;
};

// The local wall-clock time, the fraction of the second dropped.
DateTime currentDateTime();

// The local wall-clock time of a moment given in seconds since the epoch (a file's time).
DateTime localDateTime(std::time_t seconds);

} // namespace dd
