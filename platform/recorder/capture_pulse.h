// Capture through PulseAudio (and PipeWire's pulse server): a record stream on the default
// source, driven by a threaded main loop whose thread is the audio thread. The owner's calls
// come from its thread and take the main loop's lock; everything else runs on the loop's thread.
// Its jobs live in one file each: the connection and its stream (capture_pulse.cpp), pause,
// continue and the drain of a stop (capture_pulse_drain.cpp), reconnecting what went away
// (capture_pulse_reconnect.cpp), the watch for a stream held still and the check for a dummy
// microphone (capture_pulse_watch.cpp). What happens when is capture_policy.h's.
#pragma once

#include "platform/common/pulse_objects.h"
#include "platform/recorder/capture.h"
#include "platform/recorder/capture_policy.h"
#include "platform/recorder/pulse_wait.h"

#include <cstdint>
#include <functional>
#include <string>

namespace dd {

// The server hands over audio five times a second (or as its source delivers, when that is more
// or less often): each delivery wakes this thread once. What the server holds for us when it
// dies, or when this process is killed, is lost with it, and so is what the writer has not yet
// written (see kMostUnwritten in spool_writer.cpp): together under a quarter of a second, with
// room for threads that run late. A shorter fragment would cost more wake-ups a second, both here
// and in the writer, which writes each delivery of this size as it ends. A pause or stop asks
// for shorter fragments still (kDrainFragment), so taking in the rest does not wait for a whole
// one.
constexpr pa_usec_t kFragment = 200 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kDrainFragment = 20 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kConnectTimeout = 5 * PA_USEC_PER_SEC;
constexpr pa_usec_t kOperationTimeout = 5 * PA_USEC_PER_SEC;
// How long a pause or continue waits for the server: the window waits with it.
constexpr pa_usec_t kControlTimeout = PA_USEC_PER_SEC;
constexpr pa_usec_t kDrainTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kMaxSourceLatency = 500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRetryInterval = PA_USEC_PER_SEC;
// How often capture that should run but delivers nothing is looked into (see kStallLooks).
constexpr pa_usec_t kWatchInterval = PA_USEC_PER_SEC;

class PulseCapture final : public CaptureBackend {
  public:
    PulseCapture() = default;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;
    ~PulseCapture() override { close(); }

    bool open(const AudioFormat& format, CaptureSink sink) override;
    bool pause() override { return setCorked(true); }
    bool resume() override { return setCorked(false); }
    bool stop() override;
    void close() override;
    void setStallHandler(std::function<void(bool)> handler) override {
        m_stallHandler = std::move(handler);
    }
    Failure lastError() const override { return m_lastError; }

  private:
    // Everything below runs with the main loop locked.

    // The connection and its stream.
    bool connect();
    bool newContext();
    bool newStream();
    bool streamReady() const;
    pa_context* context() const { return m_context.get(); }
    // Keeps why a call failed for lastError() and logs it; false. fail() adds the server's
    // reason; failWith() is for a failure the server gave no reason for.
    bool fail(FailureKind kind, const std::string& what);
    bool failWith(FailureKind kind, const std::string& what, std::string reason = {});
    // A one-shot timer on the main loop, delay from now.
    pa_time_event* timerIn(pa_usec_t delay, pa_time_event_cb_t callback);
    // Moves the policy; the action is the caller's to carry out.
    CaptureAction apply(CaptureEvent event);

    // Pause, continue and the drain of a stop, on the owner's thread.
    bool setCorked(bool corked);
    bool drain(pa_usec_t timeout);
    bool setFragment(pa_usec_t fragment, pa_usec_t timeout);
    // Bytes of the stream the server has captured: what arrived and what is on its way.
    bool capturedSoFar(std::uint64_t& bytes, pa_usec_t timeout);
    template <typename Done> bool waitUntil(Done done, pa_usec_t timeout) {
        return m_wait.until(context(), done, timeout);
    }
    bool complete(OperationPtr operation, pa_usec_t timeout = kOperationTimeout) {
        return m_wait.complete(context(), std::move(operation), timeout);
    }

    // Moves the policy and carries out what it says, on the main loop thread; what is what
    // went wrong, for the log.
    void handle(CaptureEvent event, const char* what = nullptr);
    void retry();

    // The watch, on the main loop thread: about once a second while capture is open, in the
    // wake-up of a delivery when one comes near its time (see onDelivered).
    void watch();
    void armWatch();
    void look();
    bool monitorOfNullOutput();

    // Callbacks, on the main loop thread.
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t size, void* self);
    static void onDelivered(pa_mainloop_api* api, pa_defer_event* event, void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                        void* self);
    static void onWatch(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                        void* self);
    static void onOutputInfo(pa_context* context, const pa_source_output_info* info, int eol,
                             void* self);

    ThreadedMainloopPtr m_mainloop;
    pa_sample_spec m_samples{};
    ContextPtr m_context;
    StreamPtr m_stream;
    CaptureSink m_sink;
    // Touched by the main loop thread, or by the owner with the lock held.
    CapturePolicy m_policy;
    PulseWait m_wait;
    std::uint64_t m_receivedBytes = 0; // by the current stream
    std::uint64_t m_streams = 0;       // streams made so far: tells a wait that its stream went
    std::uint64_t m_lostBytes = 0;
    pa_time_event* m_retryTimer = nullptr;
    pa_time_event* m_watchTimer = nullptr;
    pa_usec_t m_watchDue = 0; // when m_watchTimer fires, on pa_rtclock_now()'s clock
    std::function<void(bool)> m_stallHandler;
    std::uint64_t m_watchedBytes = 0;  // m_receivedBytes at the watch's last look
    std::uint64_t m_watchedStream = 0; // m_streams then
    // The watch's question to the server about the stream, until it is answered.
    OperationPtr m_look;
    // Enabled by each read; it runs once the main loop has handled everything that came with the
    // same wake-up, and tells the sink that the delivery is complete.
    pa_defer_event* m_delivered = nullptr;
    Failure m_lastError;
};

} // namespace dd
