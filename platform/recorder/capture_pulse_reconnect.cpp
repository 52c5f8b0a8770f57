// Reconnecting: a stream or server that goes away mid-recording is made again from the audio
// thread, once a second, on whatever the default source then is; the sink just sees the audio
// go on. What each event leads to is the policy's (capture_policy.h); this carries it out.
#include "platform/recorder/capture_pulse.h"

#include "platform/common/log.h"
#include "platform/common/pulse_error.h"

namespace dd {

void PulseCapture::handle(CaptureEvent event, const char* what) {
    switch (apply(event)) {
    case CaptureAction::Reconnect:
        logLine(std::string("recorder: ") + (what != nullptr ? what : "lost the device") + ": " +
                pulseErrorText(m_context.get()) + "; trying again every second");
        [[fallthrough]];
    case CaptureAction::KeepTrying:
        if (m_retryTimer == nullptr) {
            m_retryTimer = timerIn(kRetryInterval, &onRetry);
        }
        break;
    case CaptureAction::GoesOn: {
        const char* source = m_stream ? pa_stream_get_device_name(m_stream.get()) : nullptr;
        logLine(std::string("recorder: capture goes on from ") +
                (source != nullptr ? source : "the default source"));
        break;
    }
    case CaptureAction::AskServer:
        look();
        break;
    case CaptureAction::ConnectAgain:
        // A new connection, and with it a new stream, is placed afresh: where a session manager
        // came back, it links it (under PipeWire it never links a stream made while it was
        // away, nor one of a connection that had such a stream).
        logLine("recorder: the sound server holds capture still; connecting again");
        if (!newContext()) {
            handle(CaptureEvent::DeviceLost, "cannot connect to the sound server");
        }
        break;
    case CaptureAction::TellStall:
        logLine("recorder: the sound server still holds capture still");
        if (m_stallHandler) {
            m_stallHandler(true);
        }
        break;
    case CaptureAction::UntellStall:
        logLine("recorder: audio comes again");
        if (m_stallHandler) {
            m_stallHandler(false);
        }
        break;
    case CaptureAction::None:
    case CaptureAction::StartWatch:
    case CaptureAction::Cork:
    case CaptureAction::Uncork:
    case CaptureAction::Drain:
        break; // the owner's, carried out where it asks
    }
}

// Never from inside the failed stream's or context's own callback: the timer runs it, and it
// lets go of them first.
void PulseCapture::retry() {
    if (m_policy.state == CaptureState::Closed) {
        return;
    }
    if (m_wait.ownerWaiting()) {
        // The owner sleeps on the current stream: it stays in place until the wait ends.
        m_retryTimer = timerIn(kRetryInterval, &onRetry);
        return;
    }
    const bool contextReady =
        m_context && pa_context_get_state(m_context.get()) == PA_CONTEXT_READY;
    if (contextReady && streamReady()) {
        handle(CaptureEvent::StreamReady);
        return;
    }
    if (!contextReady) {
        // A server that went away needs a new connection; its READY state makes the stream.
        if (!newContext()) {
            handle(CaptureEvent::DeviceLost, "cannot connect to the sound server");
        }
    } else if (!newStream()) {
        handle(CaptureEvent::DeviceLost, "cannot open the default recording device");
    }
}

void PulseCapture::onContextState(pa_context* context, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    pa_threaded_mainloop_signal(capture->m_mainloop.get(), 0);
    if (capture->m_policy.state == CaptureState::Closed || context != capture->m_context.get()) {
        return;
    }
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY && !capture->m_stream) {
        if (!capture->newStream()) {
            capture->handle(CaptureEvent::DeviceLost, "cannot open the default recording device");
        }
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        capture->handle(CaptureEvent::DeviceLost, "lost the sound server");
    }
}

void PulseCapture::onStreamState(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    pa_threaded_mainloop_signal(capture->m_mainloop.get(), 0);
    if (capture->m_policy.state == CaptureState::Closed || stream != capture->m_stream.get()) {
        return;
    }
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        if (capture->m_delivered != nullptr) {
            // An empty delivery before the first: the sink knows from the start that deliveries
            // come with an end, and need not wake for the first block of the first one.
            capture->m_sink(nullptr, 0);
        }
        // Made in the state asked for then; a pause or continue since is carried out now.
        const bool paused = pausedByOwner(capture->m_policy.state);
        if (pa_stream_is_corked(stream) != (paused ? 1 : 0)) {
            const OperationPtr cork(pa_stream_cork(stream, paused, nullptr, nullptr));
        }
        capture->handle(CaptureEvent::StreamReady);
    } else if (!PA_STREAM_IS_GOOD(state)) {
        capture->handle(CaptureEvent::DeviceLost, "lost the recording device");
    }
}

void PulseCapture::onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                           void* self) {
    auto* capture = static_cast<PulseCapture*>(self);
    api->time_free(event);
    capture->m_retryTimer = nullptr;
    capture->retry();
}

} // namespace dd
