// Watching: about once a second, capture that should run but delivers nothing is looked into, and
// at open, a default source that only echoes a dummy output is refused. What a look leads to is the
// policy's (capture_policy.h).
#include "platform/recorder/capture_pulse.h"

#include <pulse/rtclock.h>

#include <string_view>

namespace dd {
namespace {

// What the server says about the default source: whose monitor it is, and whether that output
// plays nowhere.
struct NullOutputQuery {
    pa_threaded_mainloop* mainloop = nullptr;
    std::uint32_t monitorOf = PA_INVALID_INDEX;
    bool nullOutput = false;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* query) {
    auto* asked = static_cast<NullOutputQuery*>(query);
    if (eol == 0 && info != nullptr) {
        asked->monitorOf = info->monitor_of_sink;
    }
    pa_threaded_mainloop_signal(asked->mainloop, 0);
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* query) {
    auto* asked = static_cast<NullOutputQuery*>(query);
    if (eol == 0 && info != nullptr) {
        const char* factory = pa_proplist_gets(info->proplist, "factory.name");
        const std::string_view driver = info->driver != nullptr ? info->driver : "";
        asked->nullOutput =
            driver == "module-null-sink.c" ||
            (factory != nullptr && std::string_view(factory) == "support.null-audio-sink") ||
            std::string_view(info->name) == "auto_null";
    }
    pa_threaded_mainloop_signal(asked->mainloop, 0);
}

} // namespace

// Without a microphone PipeWire's default source is the monitor of a dummy output, and a
// PulseAudio one may be the monitor of a null sink: either records silence for ever.
bool PulseCapture::monitorOfNullOutput() {
    NullOutputQuery query{m_mainloop.get()};
    if (!complete(OperationPtr(pa_context_get_source_info_by_index(
            context(), pa_stream_get_device_index(m_stream.get()), &onSourceInfo, &query))) ||
        query.monitorOf == PA_INVALID_INDEX) {
        return false;
    }
    complete(OperationPtr(
        pa_context_get_sink_info_by_index(context(), query.monitorOf, &onSinkInfo, &query)));
    return query.nullOutput;
}

void PulseCapture::armWatch() {
    m_watchDue = pa_rtclock_now() + kWatchInterval;
    m_watchTimer = timerIn(kWatchInterval, &onWatch);
}

void PulseCapture::watch() {
    armWatch();
    // Audio on the current stream since the last look (a new one starts from nothing).
    const bool flowing =
        m_streams == m_watchedStream ? m_receivedBytes != m_watchedBytes : m_receivedBytes > 0;
    m_watchedBytes = m_receivedBytes;
    m_watchedStream = m_streams;
    if (!flowing && m_wait.ownerWaiting()) {
        return; // the owner's wait holds the stream in place: nothing is looked into meanwhile
    }
    handle(flowing ? CaptureEvent::AudioFlowed : CaptureEvent::NothingCame);
}

// Nothing for a second though capture should run. A source may just have nothing to give (a
// pipe nobody writes to); the server says whether it holds the stream still. A stream it has not
// placed in a second (under PipeWire, one no session manager links) and a server that is gone
// hold capture still too; one that has not answered the last look within the second may hang.
void PulseCapture::look() {
    if (!streamReady() || pa_stream_is_suspended(m_stream.get()) == 1) {
        handle(CaptureEvent::HeldStill);
        return;
    }
    if (m_look && pa_operation_get_state(m_look.get()) == PA_OPERATION_RUNNING) {
        handle(CaptureEvent::NoAnswer);
        return;
    }
    m_look.reset(pa_context_get_source_output_info(context(), pa_stream_get_index(m_stream.get()),
                                                   &onOutputInfo, this));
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
    if (eol != 0 || info == nullptr || capture->m_policy.state == CaptureState::Closed ||
        !capture->m_stream || info->index != pa_stream_get_index(capture->m_stream.get()) ||
        capture->m_receivedBytes != capture->m_watchedBytes) {
        return;
    }
    // Running by our wish, but corked by the server or linked to no source.
    const bool held = (info->corked != 0 && !pausedByOwner(capture->m_policy.state)) ||
                      info->source == PA_INVALID_INDEX;
    capture->handle(held ? CaptureEvent::HeldStill : CaptureEvent::SourceQuiet);
}

} // namespace dd
