// Capture through PulseAudio (and PipeWire's pulse server): a record stream on the default
// source, driven by a threaded main loop whose thread is the audio thread. A stream or server
// that goes away mid-recording is reconnected from that thread, once a second, to whatever the
// default source then is; the sink just sees the audio go on.
#include "platform/common/log.h"
#include "platform/common/pulse_error.h"
#include "platform/recorder/capture.h"
#include "platform/recorder/pulse_util.h"

#include <functional>
#include <mutex>
#include <string_view>

namespace dd {
namespace {

// The server hands over audio ten times a second (or as its source delivers, when that is less
// often): each delivery wakes this thread once. What the server holds for us when it dies, or
// when this process is killed, is lost with it, so the fragment is short: a tenth of a second
// at most, where a longer one would save a few wake-ups a second. A pause or stop asks for
// shorter fragments still (kDrainFragment), so taking in the rest does not wait for a whole one.
constexpr pa_usec_t kFragment = 100 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kDrainFragment = 20 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kConnectTimeout = 5 * PA_USEC_PER_SEC;
constexpr pa_usec_t kOperationTimeout = 5 * PA_USEC_PER_SEC;
// How long a pause or continue waits for the server: the window waits with it.
constexpr pa_usec_t kControlTimeout = PA_USEC_PER_SEC;
constexpr pa_usec_t kDrainTimeout = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kMaxSourceLatency = 500 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRetryInterval = PA_USEC_PER_SEC;
// How often capture that should run but delivers nothing is looked into; after kStallLooks
// looks that find the server holding it still, and a new stream tried, the owner is told.
constexpr pa_usec_t kWatchInterval = PA_USEC_PER_SEC;
constexpr int kStallLooks = 3;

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
    // These run with the main loop locked.
    bool connect();
    bool newContext();
    bool newStream();
    bool streamReady() const;
    bool monitorOfNullOutput();
    bool setCorked(bool corked);
    bool drain(pa_usec_t timeout);
    bool setFragment(pa_usec_t fragment, pa_usec_t timeout);
    bool serverWriteIndex(std::uint64_t& index, pa_usec_t timeout);
    bool complete(OperationPtr operation, pa_usec_t timeout = kOperationTimeout);
    template <typename Done> bool waitUntil(Done done, pa_usec_t timeout);
    // Keeps why a call failed for lastError() and logs it; false. fail() adds the server's
    // reason; failWith() is for a failure the server gave no reason for.
    bool fail(FailureKind kind, const std::string& what);
    bool failWith(FailureKind kind, const std::string& what, std::string reason = {});

    // A one-shot timer on the main loop, delay from now.
    pa_time_event* timerIn(pa_usec_t delay, pa_time_event_cb_t callback);

    // Reconnection, on the main loop thread.
    void lost(const char* what);
    void retry();
    // The stall watch, on the main loop thread: once a second while capture should run.
    void watch();
    void stalled();

    // Callbacks, on the main loop thread.
    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t size, void* self);
    static void onDelivered(pa_mainloop_api* api, pa_defer_event* event, void* self);
    static void onSuccess(pa_stream* stream, int success, void* self);
    static void onOperationState(pa_operation* operation, void* self);
    static void onTimeout(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                          void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                        void* self);
    static void onWatch(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv,
                        void* self);
    static void onOutputInfo(pa_context* context, const pa_source_output_info* info, int eol,
                             void* self);
    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_sample_spec m_samples{};
    ContextPtr m_context;
    StreamPtr m_stream;
    CaptureSink m_sink;
    // Touched by the main loop thread, or by the owner with the lock held.
    std::uint64_t m_receivedBytes = 0; // by the current stream
    std::uint64_t m_streams = 0;       // streams made so far: tells a wait that its stream went
    std::uint64_t m_lostBytes = 0;
    bool m_corked = false; // what the owner asked for; a new stream is brought to it
    bool m_succeeded = false;
    bool m_timedOut = false;
    bool m_ownerWaiting = false; // the owner sleeps on the current stream: leave it in place
    bool m_keepAlive = false;    // from a successful open to close: reconnect what is lost
    bool m_disconnected = false;
    pa_time_event* m_retryTimer = nullptr;
    pa_time_event* m_watchTimer = nullptr;
    std::function<void(bool)> m_stallHandler;
    std::uint64_t m_watchedBytes = 0;  // m_receivedBytes at the last look
    std::uint64_t m_watchedStream = 0; // m_streams then
    int m_stalledLooks = 0;            // looks in a row that found the stream held still
    bool m_toldStall = false;
    // The watch's question to the server about the stream, until it is answered.
    OperationPtr m_look;
    // What monitorOfNullOutput() learns.
    std::uint32_t m_monitorOf = PA_INVALID_INDEX;
    bool m_nullOutput = false;
    // Enabled by each read; it runs once the main loop has handled everything that came with the
    // same wake-up, and tells the sink that the delivery is complete.
    pa_defer_event* m_delivered = nullptr;
    Failure m_lastError;
};

bool PulseCapture::open(const AudioFormat& format, CaptureSink sink) {
    close();
    m_lastError = {};
    m_samples = pa_sample_spec{format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE,
                               static_cast<std::uint32_t>(format.sampleRate),
                               static_cast<std::uint8_t>(format.channels)};
    if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) ||
        !pa_sample_spec_valid(&m_samples)) {
        return failWith(FailureKind::DeviceUnavailable,
                        std::to_string(format.channels) + " channels, " +
                            std::to_string(format.sampleRate) + " Hz, " +
                            std::to_string(format.bitsPerSample) + " bits cannot be captured");
    }
    // Set before the audio thread exists, which reads it.
    m_sink = std::move(sink);
    m_mainloop = pa_threaded_mainloop_new();
    if (m_mainloop != nullptr) {
        pa_threaded_mainloop_set_name(m_mainloop, "dd-capture");
    }
    if (m_mainloop == nullptr || pa_threaded_mainloop_start(m_mainloop) < 0) {
        close();
        m_sink = nullptr;
        return failWith(FailureKind::DeviceUnavailable, "cannot start the audio thread");
    }
    bool connected = false;
    {
        MainloopLock lock(m_mainloop);
        std::lock_guard guard(lock);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
        m_delivered = api->defer_new(api, &onDelivered, this);
        if (m_delivered != nullptr) {
            api->defer_enable(m_delivered, 0);
        }
        connected = connect();
        m_keepAlive = connected;
        if (connected) {
            m_watchTimer = timerIn(kWatchInterval, &onWatch);
        }
    }
    if (!connected) {
        close();
    }
    return connected;
}

bool PulseCapture::connect() {
    if (!newContext()) {
        return fail(FailureKind::DeviceUnavailable, "cannot connect to the sound server");
    }
    pa_context* context = m_context.get();
    waitUntil(
        [context] {
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        kConnectTimeout);
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        return fail(FailureKind::DeviceUnavailable, "cannot connect to the sound server");
    }
    if (!newStream()) {
        return fail(FailureKind::DeviceUnavailable, "cannot open the default recording device");
    }
    pa_stream* stream = m_stream.get();
    waitUntil(
        [stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kConnectTimeout);
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        return fail(FailureKind::DeviceUnavailable, "cannot open the default recording device");
    }
    if (monitorOfNullOutput()) {
        const char* name = pa_stream_get_device_name(stream);
        return failWith(FailureKind::DeviceUnavailable,
                        std::string("no microphone: the default source, ") +
                            (name != nullptr ? name : "?") +
                            ", only echoes an output that plays nowhere");
    }
    return true;
}

// Without a microphone PipeWire's default source is the monitor of a dummy output, and a
// PulseAudio one may be the monitor of a null sink: either records silence for ever.
bool PulseCapture::monitorOfNullOutput() {
    m_monitorOf = PA_INVALID_INDEX;
    m_nullOutput = false;
    if (!complete(OperationPtr(pa_context_get_source_info_by_index(
            m_context.get(), pa_stream_get_device_index(m_stream.get()), &onSourceInfo, this))) ||
        m_monitorOf == PA_INVALID_INDEX) {
        return false;
    }
    complete(OperationPtr(
        pa_context_get_sink_info_by_index(m_context.get(), m_monitorOf, &onSinkInfo, this)));
    return m_nullOutput;
}

bool PulseCapture::newContext() {
    m_look.reset();
    m_stream.reset();
    m_context.reset(pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "咚咚鸟录音工具"));
    if (!m_context) {
        return false;
    }
    pa_context_set_state_callback(m_context.get(), &onContextState, this);
    return pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0;
}

bool PulseCapture::newStream() {
    m_stream.reset(pa_stream_new(m_context.get(), "录音", &m_samples, nullptr));
    if (!m_stream) {
        return false;
    }
    ++m_streams;
    m_receivedBytes = 0;
    pa_stream* stream = m_stream.get();
    pa_stream_set_state_callback(stream, &onStreamState, this);
    pa_stream_set_read_callback(stream, &onRead, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &m_samples));
    // ADJUST_LATENCY makes the source itself run at the fragment size, so little audio sits in
    // it when capture stops. A stream made while paused starts paused.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | (m_corked ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
    return pa_stream_connect_record(stream, nullptr, &attr, flags) >= 0;
}

bool PulseCapture::streamReady() const {
    return m_stream && pa_stream_get_state(m_stream.get()) == PA_STREAM_READY;
}

bool PulseCapture::setCorked(bool corked) {
    if (m_mainloop == nullptr) {
        return true;
    }
    MainloopLock lock(m_mainloop);
    std::lock_guard guard(lock);
    m_lastError = {};
    const bool before = m_corked;
    m_corked = corked;
    if (!streamReady()) {
        return true; // the stream a reconnect makes is brought to this state once it is ready
    }
    pa_stream* stream = m_stream.get();
    // What the server holds was captured before the pause: take it in first, so that a server
    // that dies during the pause cannot take it along (a corked stream is handed nothing).
    if (corked && !before && !drain(kControlTimeout)) {
        m_corked = before;
        if (!streamReady()) {
            return true;
        }
        setFragment(kFragment, 0);
        return fail(FailureKind::DeviceNoAnswer, "the sound server did not pause capture");
    }
    m_succeeded = false;
    if (complete(OperationPtr(pa_stream_cork(stream, corked, &onSuccess, this)), kControlTimeout) &&
        m_succeeded) {
        if (corked && !before) {
            setFragment(kFragment, 0); // for when capture continues; not waited for
        }
        return true;
    }
    if (!streamReady()) {
        return true; // lost meanwhile: likewise
    }
    // Refused, or not answered in time (a server that hangs): the request may still be carried
    // out when the server goes on, so the opposite one follows it, and the stream ends up as it
    // was, which is what the owner is told.
    m_corked = before;
    const OperationPtr undo(pa_stream_cork(stream, before, nullptr, nullptr)); // not waited for
    return fail(FailureKind::DeviceNoAnswer, corked ? "the sound server did not pause capture"
                                                    : "the sound server did not resume capture");
}

bool PulseCapture::stop() {
    if (m_mainloop == nullptr) {
        return true;
    }
    bool drained = false;
    {
        MainloopLock lock(m_mainloop);
        std::lock_guard guard(lock);
        m_lastError = {};
        drained = drain(kOperationTimeout);
    }
    close();
    return drained;
}

// Asks the server to hand over audio in fragments of the given length; waits up to timeout
// for its answer (not at all when 0). True once it has agreed.
bool PulseCapture::setFragment(pa_usec_t fragment, pa_usec_t timeout) {
    pa_buffer_attr attr = *pa_stream_get_buffer_attr(m_stream.get());
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment, &m_samples));
    m_succeeded = false;
    OperationPtr operation(pa_stream_set_buffer_attr(
        m_stream.get(), &attr, timeout > 0 ? &onSuccess : nullptr, timeout > 0 ? this : nullptr));
    return timeout > 0 && complete(std::move(operation), timeout) && m_succeeded;
}

// Takes in everything captured before the call. Each request to the server waits up to timeout.
bool PulseCapture::drain(pa_usec_t timeout) {
    if (!streamReady()) {
        return true; // the device is gone: nothing is on its way
    }
    if (m_corked) {
        // The pause took in everything before it; what the server queued since is not ours,
        // and a corked stream may never be handed it.
        return true;
    }
    if (m_stalledLooks > 0) {
        return true; // the server holds the stream still: nothing is on its way
    }
    const std::uint64_t stream = m_streams;
    const auto gone = [this, stream] { return m_streams != stream || !streamReady(); };
    // A source may hold most of a fragment it has not handed on yet; asked for short ones, it
    // hands that on at once instead of when the fragment is full. A source whose latency is
    // fixed takes no notice, and then the wait below covers it.
    if (!setFragment(kDrainFragment, timeout)) {
        if (gone()) {
            return failWith(FailureKind::DeviceNoAnswer,
                            "the device went away while its audio was taken in");
        }
        if (m_timedOut) {
            // Hung: the rest would wait too.
            return fail(FailureKind::DeviceNoAnswer, "no answer from the sound server");
        }
        // Not fatal: the wait for the source's latency below still collects its audio.
        logLine(std::string("recorder: cannot shorten the fragment: ") +
                pulseErrorText(m_context.get()));
    }
    // The server counts every byte it has queued for this stream (the write index); once we
    // have received that many, everything captured before this call is ours.
    std::uint64_t target = 0;
    if (!serverWriteIndex(target, timeout)) {
        if (gone()) {
            return failWith(FailureKind::DeviceNoAnswer,
                            "the device went away while its audio was taken in");
        }
        return fail(FailureKind::DeviceNoAnswer,
                    "cannot ask the sound server how much audio it captured");
    }
    // Audio the source holds but has not yet queued for the stream was captured before this
    // call too; the stream gets the source's latency to queue it, then asks again.
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream.get());
    const pa_usec_t latency =
        timing->source_usec < kMaxSourceLatency ? timing->source_usec : kMaxSourceLatency;
    if (latency > 0) {
        waitUntil(gone, latency);
        if (!serverWriteIndex(target, timeout)) {
            return failWith(FailureKind::DeviceNoAnswer,
                            "the device went away while its audio was taken in");
        }
    }
    const bool complete =
        waitUntil([this, gone, target] { return gone() || m_receivedBytes >= target; },
                  timeout < kDrainTimeout ? timeout : kDrainTimeout);
    if (!complete || gone() || m_receivedBytes < target) {
        return failWith(FailureKind::DeviceNoAnswer, std::to_string(target - m_receivedBytes) +
                                                         " bytes of audio did not arrive in time");
    }
    return true;
}

bool PulseCapture::serverWriteIndex(std::uint64_t& index, pa_usec_t timeout) {
    m_succeeded = false;
    if (!complete(OperationPtr(pa_stream_update_timing_info(m_stream.get(), &onSuccess, this)),
                  timeout) ||
        !m_succeeded) {
        return false;
    }
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream.get());
    if (timing == nullptr || timing->write_index_corrupt || timing->write_index < 0) {
        return false;
    }
    index = static_cast<std::uint64_t>(timing->write_index);
    return true;
}

bool PulseCapture::complete(OperationPtr operation, pa_usec_t timeout) {
    if (!operation) {
        return false;
    }
    pa_operation* op = operation.get();
    pa_operation_set_state_callback(op, &onOperationState, this);
    waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(op);
    }
    pa_operation_set_state_callback(op, nullptr, nullptr);
    return pa_operation_get_state(op) == PA_OPERATION_DONE;
}

// Sleeps on the main loop's condition (which releases the lock) until done() or the timeout;
// every callback signals, so done() is checked whenever something happened.
template <typename Done> bool PulseCapture::waitUntil(Done done, pa_usec_t timeout) {
    m_timedOut = false;
    pa_time_event* timer =
        pa_context_rttime_new(m_context.get(), pa_rtclock_now() + timeout, &onTimeout, this);
    if (timer == nullptr) {
        return done();
    }
    m_ownerWaiting = true;
    while (!done() && !m_timedOut) {
        pa_threaded_mainloop_wait(m_mainloop);
    }
    m_ownerWaiting = false;
    pa_threaded_mainloop_get_api(m_mainloop)->time_free(timer);
    return done();
}

void PulseCapture::close() {
    if (m_mainloop == nullptr) {
        return;
    }
    {
        MainloopLock lock(m_mainloop);
        std::lock_guard guard(lock);
        m_keepAlive = false;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
        for (pa_time_event** timer : {&m_retryTimer, &m_watchTimer}) {
            if (*timer != nullptr) {
                api->time_free(*timer);
                *timer = nullptr;
            }
        }
        if (m_delivered != nullptr) {
            api->defer_free(m_delivered);
            m_delivered = nullptr;
        }
        m_look.reset();
        m_stream.reset();
        m_context.reset();
    }
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
    m_mainloop = nullptr;
    if (m_lostBytes > 0) {
        logLine(std::string("recorder: the sound server lost ") + std::to_string(m_lostBytes) +
                " bytes of audio");
    }
    m_sink = nullptr;
    m_receivedBytes = 0;
    m_lostBytes = 0;
    m_corked = false;
    m_disconnected = false;
    m_stalledLooks = 0;
    m_toldStall = false;
}

bool PulseCapture::fail(FailureKind kind, const std::string& what) {
    // The server's own words where it left any; otherwise the log says what it did not do.
    std::string reason = pulseErrorReason(m_context.get());
    return failWith(kind, reason.empty() ? what + ": " + pulseErrorText(m_context.get()) : what,
                    std::move(reason));
}

bool PulseCapture::failWith(FailureKind kind, const std::string& what, std::string reason) {
    m_lastError = failureOf(kind, what, std::move(reason));
    logLine("recorder: " + logText(m_lastError));
    return false;
}

pa_time_event* PulseCapture::timerIn(pa_usec_t delay, pa_time_event_cb_t callback) {
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), delay);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    return api->time_new(api, &when, callback, this);
}

void PulseCapture::lost(const char* what) {
    if (!m_disconnected) {
        logLine(std::string("recorder: ") + what + ": " + pulseErrorText(m_context.get()) +
                "; trying again every second");
        m_disconnected = true;
    }
    if (m_retryTimer == nullptr) {
        m_retryTimer = timerIn(kRetryInterval, &onRetry);
    }
}

// Never from inside the failed stream's or context's own callback: the timer runs it, and it
// lets go of them first.
void PulseCapture::retry() {
    if (!m_keepAlive) {
        return;
    }
    if (m_ownerWaiting) {
        lost("still waiting for the device"); // the owner's wait ends first; then again
        return;
    }
    const bool contextReady =
        m_context && pa_context_get_state(m_context.get()) == PA_CONTEXT_READY;
    if (contextReady && streamReady()) {
        return;
    }
    if (!contextReady) {
        // A server that went away needs a new connection; its READY state makes the stream.
        if (!newContext()) {
            lost("cannot connect to the sound server");
        }
    } else if (!newStream()) {
        lost("cannot open the default recording device");
    }
}

void PulseCapture::watch() {
    m_watchTimer = timerIn(kWatchInterval, &onWatch);
    // Audio on the current stream since the last look (a new one starts from nothing).
    const bool flowing =
        m_streams == m_watchedStream ? m_receivedBytes != m_watchedBytes : m_receivedBytes > 0;
    m_watchedBytes = m_receivedBytes;
    m_watchedStream = m_streams;
    if (flowing || m_corked || m_ownerWaiting) {
        if (flowing && m_toldStall && m_stallHandler) {
            logLine("recorder: audio comes again");
            m_stallHandler(false);
        }
        if (flowing || m_corked) {
            m_stalledLooks = 0;
            m_toldStall = false;
        }
        return;
    }
    // Nothing for a second though capture should run. A source may just have nothing to give
    // (a pipe nobody writes to); the server says whether it holds the stream still. A stream it
    // has not placed in a second (under PipeWire, one no session manager links), a server that
    // is gone, and one that has not answered the last look within the second (it hangs) hold
    // capture still too.
    if (!streamReady() || pa_stream_is_suspended(m_stream.get()) == 1 ||
        (m_look && pa_operation_get_state(m_look.get()) == PA_OPERATION_RUNNING)) {
        stalled();
        return;
    }
    m_look.reset(pa_context_get_source_output_info(
        m_context.get(), pa_stream_get_index(m_stream.get()), &onOutputInfo, this));
}

void PulseCapture::stalled() {
    ++m_stalledLooks;
    if (m_stalledLooks == kStallLooks && !m_toldStall && m_stallHandler) {
        logLine("recorder: the sound server still holds capture still");
        m_toldStall = true;
        m_stallHandler(true);
    }
    if (m_stalledLooks % kStallLooks == 1) {
        // A new connection, and with it a new stream, is placed afresh: where a session manager
        // came back, it links it (under PipeWire it never links a stream made while it was
        // away, nor one of a connection that had such a stream).
        logLine("recorder: the sound server holds capture still; connecting again");
        if (!newContext()) {
            lost("cannot connect to the sound server");
        }
    }
}

void PulseCapture::onContextState(pa_context* context, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
    if (!capture->m_keepAlive || context != capture->m_context.get()) {
        return;
    }
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY && !capture->m_stream) {
        if (!capture->newStream()) {
            capture->lost("cannot open the default recording device");
        }
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        capture->lost("lost the sound server");
    }
}

void PulseCapture::onStreamState(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
    if (!capture->m_keepAlive || stream != capture->m_stream.get()) {
        return;
    }
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY && capture->m_delivered != nullptr) {
        // An empty delivery before the first: the sink knows from the start that deliveries
        // come with an end, and need not wake for the first block of the first one.
        capture->m_sink(nullptr, 0);
    }
    // Made in the state asked for then; a pause or continue since is carried out now.
    if (state == PA_STREAM_READY && pa_stream_is_corked(stream) != (capture->m_corked ? 1 : 0)) {
        const OperationPtr cork(pa_stream_cork(stream, capture->m_corked, nullptr, nullptr));
    }
    if (state == PA_STREAM_READY && capture->m_disconnected) {
        const char* source = pa_stream_get_device_name(stream);
        logLine(std::string("recorder: capture goes on from ") +
                (source != nullptr ? source : "the default source"));
        capture->m_disconnected = false;
    } else if (!PA_STREAM_IS_GOOD(state)) {
        capture->lost("lost the recording device");
    }
}

void PulseCapture::onRead(pa_stream* stream, std::size_t, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    const void* data = nullptr;
    std::size_t size = 0;
    while (pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
        if (data != nullptr) {
            capture->m_sink(static_cast<const std::uint8_t*>(data), size);
        } else {
            capture->m_lostBytes += size; // a hole: the server dropped audio
        }
        capture->m_receivedBytes += size;
        pa_stream_drop(stream);
    }
    // A delivery comes as several reads in one go; the sink hears of its end once, after them.
    if (capture->m_delivered != nullptr) {
        pa_threaded_mainloop_get_api(capture->m_mainloop)->defer_enable(capture->m_delivered, 1);
    }
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseCapture::onDelivered(pa_mainloop_api* api, pa_defer_event* event, void* self) {
    api->defer_enable(event, 0);
    static_cast<PulseCapture*>(self)->m_sink(nullptr, 0);
}

void PulseCapture::onWatch(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                           void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    api->time_free(event);
    capture->m_watchTimer = nullptr;
    capture->watch();
}

void PulseCapture::onOutputInfo(pa_context*, const pa_source_output_info* info, int eol,
                                void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    if (eol != 0 || info == nullptr || !capture->m_keepAlive || !capture->m_stream ||
        info->index != pa_stream_get_index(capture->m_stream.get()) ||
        capture->m_receivedBytes != capture->m_watchedBytes) {
        return;
    }
    // Running by our wish, but corked by the server or linked to no source.
    if ((info->corked != 0 && !capture->m_corked) || info->source == PA_INVALID_INDEX) {
        capture->stalled();
    } else {
        capture->m_stalledLooks = 0; // a source with nothing to give
    }
}

void PulseCapture::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    if (eol == 0 && info != nullptr) {
        capture->m_monitorOf = info->monitor_of_sink;
    }
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseCapture::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    if (eol == 0 && info != nullptr) {
        const char* factory = pa_proplist_gets(info->proplist, "factory.name");
        const std::string_view driver = info->driver != nullptr ? info->driver : "";
        capture->m_nullOutput =
            driver == "module-null-sink.c" ||
            (factory != nullptr && std::string_view(factory) == "support.null-audio-sink") ||
            std::string_view(info->name) == "auto_null";
    }
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseCapture::onSuccess(pa_stream*, int success, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    capture->m_succeeded = success != 0;
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseCapture::onOperationState(pa_operation*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseCapture*>(self)->m_mainloop, 0);
}

void PulseCapture::onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    capture->m_timedOut = true;
    pa_threaded_mainloop_signal(capture->m_mainloop, 0);
}

void PulseCapture::onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                           void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    api->time_free(event);
    capture->m_retryTimer = nullptr;
    capture->retry();
}

} // namespace

std::unique_ptr<CaptureBackend> makeCaptureBackend() {
    return std::make_unique<PulseCapture>();
}

} // namespace dd
