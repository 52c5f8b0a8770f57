// The one place a PulseAudio error becomes text, for capture and playback alike. Call it where
// the context may be read: with a threaded main loop, under its lock.
#pragma once

#include <string>

struct pa_context;

namespace dd {

// The context's last error; a null context means there is no connection, and a context with no
// error code left behind (a wait that ran out) got no answer.
std::string pulseErrorText(pa_context* context);

// The context's last error in the sound library's words, for the user; empty when the library
// left none (no connection, or a wait that ran out).
std::string pulseErrorReason(pa_context* context);

} // namespace dd
