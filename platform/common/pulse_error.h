// The one place a PulseAudio error becomes text, for capture and playback alike. Call it where
// the context may be read: with a threaded main loop, under its lock.
#pragma once

#include <string>

struct pa_context;

namespace dd {

// The context's last error; a null context means there is no connection, and a context with no
// error code left behind (a wait that ran out) got no answer.
std::string pulseErrorText(pa_context* context);

} // namespace dd
