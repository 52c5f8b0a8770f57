/*
 * Tears down libpulse streams, contexts and threaded main loops: each deleter detaches its
 * callbacks before disconnecting, then drops the reference it owns.
 */
#include "platform/common/pulse_objects.h"

namespace dd {

void StreamDeleter::operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    // Only a stream still creating or ready is disconnected; a failed or terminated one just loses
    // its reference.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
}

void ContextDeleter::operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
}

void ThreadedMainloopDeleter::operator()(pa_threaded_mainloop* mainloop) const {
    // The loop's thread is stopped before the loop is freed.
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
}

} // namespace dd
