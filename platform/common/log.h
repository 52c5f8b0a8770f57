// The program's one way to write to stderr: a line with one prefix, for what is worth keeping
// for a developer but is not the user's business (the user is told through the message box).
// Any thread; a call writes its line whole.
#pragma once

#include <string_view>

namespace dd {

// Writes "dongdong-recorder: <message>" and a line break to stderr.
void logLine(std::string_view message);

} // namespace dd
