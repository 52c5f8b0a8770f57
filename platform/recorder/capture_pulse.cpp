// The connection and its stream: open, close, what arrives, and how a failure is kept.
#include "platform/recorder/capture_pulse.h"

#include "platform/common/log.h"
#include "platform/common/pulse_error.h"

#include <pulse/rtclock.h>

#include <mutex>

namespace dd {

bool PulseCapture::open(const AudioFormat& format, CaptureSink sink) {
    // Whatever was open goes first. Clearing m_lastError means a later lastError() reports only
    // this open.
    close();
    m_lastError = {};
    // Only 8-bit (unsigned) and 16-bit (signed little-endian) depths are mapped. Any other depth
    // gets the 16-bit spec here, but the check below refuses it.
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
    m_mainloop.reset(pa_threaded_mainloop_new());
    if (m_mainloop) {
        pa_threaded_mainloop_set_name(m_mainloop.get(), "dd-capture");
        // The waiter is bound to this loop before any waitUntil or complete can run.
        m_wait.use(m_mainloop.get());
    }
    if (!m_mainloop || pa_threaded_mainloop_start(m_mainloop.get()) < 0) {
        close();
        // close() returns at once when there is no main loop, so the sink must be dropped here by
        // hand.
        m_sink = nullptr;
        return failWith(FailureKind::DeviceUnavailable, "cannot start the audio thread");
    }
    bool connected = false;
    {
        // The lock is held for all of setup, so callbacks on the loop thread never see the defer
        // event, context or policy half made.
        MainloopLock lock(m_mainloop.get());
        std::lock_guard guard(lock);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop.get());
        // The delivery event starts disabled; onRead enables it once per wake-up that brought
        // audio.
        m_delivered = api->defer_new(api, &onDelivered, this);
        if (m_delivered != nullptr) {
            api->defer_enable(m_delivered, 0);
        }
        connected = connect();
        // Opened moves the policy from Closed to Running, and the watch is armed only then.
        if (connected && apply(CaptureEvent::Opened) == CaptureAction::StartWatch) {
            armWatch();
        }
    }
    // close() takes the loop lock itself, so it runs only after the scope above has released it.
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
            // A failed or terminated context also ends the wait, so a refusal is seen at once
            // instead of after kConnectTimeout.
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
    // A default source that only monitors a null output would record silence, so it is refused
    // like a missing device.
    if (monitorOfNullOutput()) {
        const char* name = pa_stream_get_device_name(stream);
        return failWith(FailureKind::DeviceUnavailable,
                        std::string("no microphone: the default source, ") +
                            (name != nullptr ? name : "?") +
                            ", only echoes an output that plays nowhere");
    }
    return true;
}

bool PulseCapture::newContext() {
    // The look and the stream belong to the old context, so they are released before it is
    // replaced.
    m_look.reset();
    m_stream.reset();
    m_context.reset(
        pa_context_new(pa_threaded_mainloop_get_api(m_mainloop.get()), "咚咚鸟录音工具"));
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
    // A stream count that changes tells a pending wait its stream was replaced. The byte count
    // restarts because drain compares it with this stream's own server indexes.
    ++m_streams;
    m_receivedBytes = 0;
    pa_stream* stream = m_stream.get();
    pa_stream_set_state_callback(stream, &onStreamState, this);
    pa_stream_set_read_callback(stream, &onRead, this);
    pa_buffer_attr attr{};
    // -1 leaves those sizes to the server. fragsize is what sets how often audio is handed over:
    // 200 ms at 44100 Hz, 2 channels and 16 bits is 35280 bytes.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &m_samples));
    // ADJUST_LATENCY makes the source itself run at the fragment size, so little audio sits in
    // it when capture stops. A stream made while paused starts paused.
    const bool paused = pausedByOwner(m_policy.state);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | (paused ? PA_STREAM_START_CORKED : PA_STREAM_NOFLAGS));
    return pa_stream_connect_record(stream, nullptr, &attr, flags) >= 0;
}

bool PulseCapture::streamReady() const {
    return m_stream && pa_stream_get_state(m_stream.get()) == PA_STREAM_READY;
}

CaptureAction PulseCapture::apply(CaptureEvent event) {
    // The policy changes only here; the caller carries out the returned action.
    const CaptureStep step = captureStep(m_policy, event);
    m_policy = step.next;
    return step.action;
}

void PulseCapture::close() {
    if (!m_mainloop) {
        return;
    }
    {
        MainloopLock lock(m_mainloop.get());
        std::lock_guard guard(lock);
        // The policy goes to Closed first, so anything running after this in the same locked
        // section finds nothing to do.
        apply(CaptureEvent::Close);
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop.get());
        // Both timers are freed while locked, so neither fires on an object being torn down.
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
        // Released in dependency order: the operation, then the stream, then the context that owns
        // both.
        m_look.reset();
        m_stream.reset();
        m_context.reset();
    }
    // Freeing the threaded loop ends the audio thread, which happens outside its own lock.
    m_mainloop.reset();
    if (m_lostBytes > 0) {
        logLine(std::string("recorder: the sound server lost ") + std::to_string(m_lostBytes) +
                " bytes of audio");
    }
    m_sink = nullptr;
    m_receivedBytes = 0;
    m_lostBytes = 0;
}

bool PulseCapture::fail(FailureKind kind, const std::string& what) {
    // The server's own words where it left any; otherwise the log says what it did not do.
    std::string reason = pulseErrorReason(m_context.get());
    // Without a server reason, the message carries the server's error text instead.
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
    // Main loop time events take an absolute wall-clock time, so delay is added to now.
    pa_timeval_add(pa_gettimeofday(&when), delay);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop.get());
    return api->time_new(api, &when, callback, this);
}

void PulseCapture::onRead(pa_stream* stream, std::size_t, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    const void* data = nullptr;
    std::size_t size = 0;
    // Each peeked piece is handed on and then dropped, until the stream reports nothing left.
    while (pa_stream_peek(stream, &data, &size) == 0 && size > 0) {
        if (data != nullptr) {
            capture->m_sink(static_cast<const std::uint8_t*>(data), size);
        } else {
            capture->m_lostBytes += size; // a hole: the server dropped audio
        }
        // Holes count too: the server's indexes that drain compares against include them.
        capture->m_receivedBytes += size;
        pa_stream_drop(stream);
    }
    // A delivery comes as several reads in one go; the sink hears of its end once, after them.
    pa_threaded_mainloop* mainloop = capture->m_mainloop.get();
    if (capture->m_delivered != nullptr) {
        pa_threaded_mainloop_get_api(mainloop)->defer_enable(capture->m_delivered, 1);
    }
    // Wakes an owner thread blocked in waitUntil, such as a drain waiting for m_receivedBytes to
    // reach its target.
    pa_threaded_mainloop_signal(mainloop, 0);
}

void PulseCapture::onDelivered(pa_mainloop_api* api, pa_defer_event* event, void* self) {
    // It disables itself, so it runs once per delivery until the next read enables it again.
    api->defer_enable(event, 0);
    auto* capture = static_cast<PulseCapture*>(self);
    // An empty block is how the sink learns a delivery is complete.
    capture->m_sink(nullptr, 0);
    // A look due within a fragment is taken now, in the wake-up this delivery already cost:
    // while audio flows the watch costs none of its own, and its timer fires only when nothing
    // comes.
    if (capture->m_watchTimer != nullptr && pa_rtclock_now() + kFragment >= capture->m_watchDue) {
        api->time_free(capture->m_watchTimer);
        capture->m_watchTimer = nullptr;
        capture->watch();
    }
}

std::unique_ptr<CaptureBackend> makeCaptureBackend() {
    return std::make_unique<PulseCapture>();
}

} // namespace dd
