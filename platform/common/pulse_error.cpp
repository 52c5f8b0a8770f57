#include "platform/common/pulse_error.h"

#include <pulse/context.h>
#include <pulse/error.h>

namespace dd {

std::string pulseErrorText(pa_context* context) {
    if (context == nullptr) {
        return "no connection to the sound server";
    }
    const int error = pa_context_errno(context);
    // A wait that ran out leaves no error code behind.
    return error == PA_OK ? "no answer from the sound server" : pa_strerror(error);
}

std::string pulseErrorReason(pa_context* context) {
    const int error = context == nullptr ? PA_OK : pa_context_errno(context);
    return error == PA_OK ? std::string() : std::string(pa_strerror(error));
}

} // namespace dd
