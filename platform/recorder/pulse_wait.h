// The owner's waits on a threaded main loop, each with a deadline: the owner sleeps on the
// loop's condition, which lets go of the lock, and every callback that concerns it signals.
// Call with the main loop locked, from the owner's thread; the callbacks run on the loop's.
#pragma once

#include "platform/common/pulse_objects.h"

namespace dd {

class PulseWait {
  public:
    PulseWait() = default;
    PulseWait(const PulseWait&) = delete;
    PulseWait& operator=(const PulseWait&) = delete;

    // The loop waited on, before any wait.
    void use(pa_threaded_mainloop* mainloop) { m_mainloop = mainloop; }
    // Sleeps until done() or the timeout (a timer on context); done() once more at the end.
    template <typename Done> bool until(pa_context* context, Done done, pa_usec_t timeout) {
        m_timedOut = false;
        pa_time_event* timer =
            pa_context_rttime_new(context, pa_rtclock_now() + timeout, &onTimeout, this);
        if (timer == nullptr) {
            return done();
        }
        m_waiting = true;
        while (!done() && !m_timedOut) {
            pa_threaded_mainloop_wait(m_mainloop);
        }
        m_waiting = false;
        pa_threaded_mainloop_get_api(m_mainloop)->time_free(timer);
        return done();
    }
    // Waits for the operation to end; cancels it at the timeout. True when it ran to the end
    // (an operation made with onSuccess and this reports its answer in succeeded()).
    bool complete(pa_context* context, OperationPtr operation, pa_usec_t timeout);

    // The last wait ran out of time.
    bool timedOut() const { return m_timedOut; }
    // The owner sleeps in a wait: what it waits on must stay in place.
    bool ownerWaiting() const { return m_waiting; }
    // What the server answered to the last operation made with onSuccess.
    bool succeeded() const { return m_succeeded; }
    void expectAnswer() { m_succeeded = false; }
    static void onSuccess(pa_stream* stream, int success, void* self);

  private:
    static void onOperationState(pa_operation* operation, void* self);
    static void onTimeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                          void* self);

    pa_threaded_mainloop* m_mainloop = nullptr;
    bool m_timedOut = false;
    bool m_waiting = false;
    bool m_succeeded = false;
};

} // namespace dd
