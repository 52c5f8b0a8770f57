// Start-up recovery: finishing what recorders that are gone left in a spool, so a crash, a kill
// or a power cut loses at most the last second. Any thread; touches only files no one holds.
#pragma once

#include "platform/recorder/recorder.h"

#include <string>
#include <vector>

namespace dd {

// Looks at the spool at spoolPath and at parts "<spoolPath>.<n>.wav" beside it. Each that no live
// recorder holds is finished: its sizes are taken from its length, cut to whole frames, the
// header is rewritten and its modification time is kept, through any interruption but one
// between the header's write and the time's return (two calls). Frames past what one WAV can
// hold go to new parts, never cut off. The spool itself is then renamed to the first free part
// name, so a new recording can start at once. A file of 0 bytes, or a header with no whole frame
// after it, holds no audio and is deleted. Anything else that cannot be finished (not a recording
// of this program's, however short) is neither deleted nor changed: the spool is renamed to the
// first free "<spoolPath>.<n>.unrecovered", so the next recording cannot overwrite it, and its
// error names the new file; a part stays where it is, and its error names it.
SpoolRecovery recoverAbandonedSpools(const std::string& spoolPath);

} // namespace dd
