// A clock for setting audio against: it goes on while the computer sleeps, so that a take that
// slept through an hour is seen to lack that hour.
#pragma once

#include <cstdint>

namespace dd {

// Nanoseconds since some fixed point; any thread.
std::int64_t suspendClockNanoseconds();

} // namespace dd
