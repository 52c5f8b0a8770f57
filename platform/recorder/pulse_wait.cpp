/*
 * Completes the waits and holds their callbacks: complete() hooks an operation's state changes to
 * a signal, sleeps in until() and cancels what still runs at the end. Each callback records what
 * it learned, then wakes the owner sleeping on the loop's condition.
 */
#include "platform/recorder/pulse_wait.h"

namespace dd {

bool PulseWait::complete(pa_context* context, OperationPtr operation, pa_usec_t timeout) {
    if (!operation) {
        return false;
    }
    pa_operation* op = operation.get();
    pa_operation_set_state_callback(op, &onOperationState, this);
    until(
        context, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
    // Still running here means the timer fired first, or no timer could be made; cancelling keeps
    // a late answer from arriving after the wait gave up.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(op);
    }
    pa_operation_set_state_callback(op, nullptr, nullptr);
    return pa_operation_get_state(op) == PA_OPERATION_DONE;
}

void PulseWait::onSuccess(pa_stream*, int success, void* self) {
    auto* wait = static_cast<PulseWait*>(self);
    wait->m_succeeded = success != 0;
    pa_threaded_mainloop_signal(wait->m_mainloop, 0);
}

void PulseWait::onOperationState(pa_operation*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseWait*>(self)->m_mainloop, 0);
}

void PulseWait::onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* wait = static_cast<PulseWait*>(self);
    wait->m_timedOut = true;
    pa_threaded_mainloop_signal(wait->m_mainloop, 0);
}

} // namespace dd
