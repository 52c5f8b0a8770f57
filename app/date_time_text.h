// The text form of a local date and time, the name a recording is saved under. Pure function,
// any thread.
#pragma once

#include <string>

#include "platform/services/datetime.h"

namespace dd {

// "2013年9月8日14时5分3秒"; trailing zero fields are left out (see the .cpp for the rules).
std::string dateTimeText(const DateTime& when);

} // namespace dd
