// Start-up recovery: finishing what recorders that are gone left in a spool, so a crash, a kill
// or a power cut loses at most the last second. Any thread; touches only files no one holds.
#pragma once

#include "platform/recorder/recorder.h"

#include <string>
#include <vector>

namespace dd {

// Looks at the spool at spoolPath and at parts "<spoolPath>.<n>.wav" beside it. Each that no live
// recorder holds is finished: its sizes are taken from its length, cut to whole frames, the
// header is rewritten and its modification time is kept. The spool itself is then renamed to the
// first free part name, so a new recording can start at once. Files with no audio are deleted.
// A spool that cannot be finished (not a recording of this program's) is renamed to the first
// free "<spoolPath>.<n>.unrecovered", so the next recording cannot overwrite it; its error
// names the new file.
SpoolRecovery recoverAbandonedSpools(const std::string& spoolPath);

} // namespace dd
