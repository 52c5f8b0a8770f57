// Pause, continue and the drain of a stop: the owner's requests that wait for the server, each
// within a bound, and are undone when the server refuses or does not answer in time.
#include "platform/recorder/capture_pulse.h"

#include "platform/common/log.h"
#include "platform/common/pulse_error.h"

#include <mutex>

namespace dd {

bool PulseCapture::setCorked(bool corked) {
    if (!m_mainloop) {
        return true;
    }
    MainloopLock lock(m_mainloop.get());
    std::lock_guard guard(lock);
    m_lastError = {};
    const CaptureEvent request = corked ? CaptureEvent::Pause : CaptureEvent::Continue;
    const CaptureEvent undo = corked ? CaptureEvent::Continue : CaptureEvent::Pause;
    const CaptureAction action = apply(request);
    if (action == CaptureAction::None || !streamReady()) {
        return true; // the stream a reconnect makes is brought to this state once it is ready
    }
    pa_stream* stream = m_stream.get();
    // What the server holds at a pause (a fragment at most) stays with the stream and comes first
    // when capture continues; only a server that dies during the pause takes it along.
    m_wait.expectAnswer();
    if (complete(OperationPtr(pa_stream_cork(stream, corked, &PulseWait::onSuccess, &m_wait)),
                 kControlTimeout) &&
        m_wait.succeeded()) {
        return true;
    }
    if (!streamReady()) {
        return true; // lost meanwhile: likewise
    }
    // Refused, or not answered in time (a server that hangs): the request may still be carried
    // out when the server goes on, so the opposite one follows it, and the stream ends up as it
    // was, which is what the owner is told.
    apply(undo);
    const OperationPtr opposite(pa_stream_cork(stream, !corked, nullptr, nullptr)); // not waited
    return fail(FailureKind::DeviceNoAnswer, corked ? "the sound server did not pause capture"
                                                    : "the sound server did not resume capture");
}

bool PulseCapture::stop() {
    if (!m_mainloop) {
        return true;
    }
    bool drained = true;
    {
        MainloopLock lock(m_mainloop.get());
        std::lock_guard guard(lock);
        m_lastError = {};
        if (captureStep(m_policy, CaptureEvent::Stop).action == CaptureAction::Drain) {
            drained = drain(kOperationTimeout);
        }
    }
    close(); // moves the policy to Closed
    return drained;
}

// Asks the server to hand over audio in fragments of the given length; waits up to timeout
// for its answer (not at all when 0). True once it has agreed.
bool PulseCapture::setFragment(pa_usec_t fragment, pa_usec_t timeout) {
    pa_buffer_attr attr = *pa_stream_get_buffer_attr(m_stream.get());
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment, &m_samples));
    m_wait.expectAnswer();
    OperationPtr operation(pa_stream_set_buffer_attr(m_stream.get(), &attr,
                                                     timeout > 0 ? &PulseWait::onSuccess : nullptr,
                                                     timeout > 0 ? &m_wait : nullptr));
    return timeout > 0 && complete(std::move(operation), timeout) && m_wait.succeeded();
}

// Takes in everything captured before the call. Each request to the server waits up to timeout.
bool PulseCapture::drain(pa_usec_t timeout) {
    if (!streamReady()) {
        return true; // the device is gone: nothing is on its way
    }
    if (pausedByOwner(m_policy.state)) {
        // A corked stream is handed nothing: what the server holds of it stays there.
        return true;
    }
    if (m_policy.stillLooks > 0) {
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
        if (m_wait.timedOut()) {
            // Hung: the rest would wait too.
            return fail(FailureKind::DeviceNoAnswer, "no answer from the sound server");
        }
        // Not fatal: the wait for the source's latency below still collects its audio.
        logLine(std::string("recorder: cannot shorten the fragment: ") +
                pulseErrorText(m_context.get()));
    }
    // The server counts every byte it has captured for this stream and not handed over; once
    // that much more has arrived, everything captured before this call is ours.
    std::uint64_t target = 0;
    if (!capturedSoFar(target, timeout)) {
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
        if (!capturedSoFar(target, timeout)) {
            return failWith(FailureKind::DeviceNoAnswer,
                            "the device went away while its audio was taken in");
        }
    }
    const bool arrived =
        waitUntil([this, gone, target] { return gone() || m_receivedBytes >= target; },
                  timeout < kDrainTimeout ? timeout : kDrainTimeout);
    if (!arrived || gone() || m_receivedBytes < target) {
        return failWith(FailureKind::DeviceNoAnswer, std::to_string(target - m_receivedBytes) +
                                                         " bytes of audio did not arrive in time");
    }
    return true;
}

bool PulseCapture::capturedSoFar(std::uint64_t& bytes, pa_usec_t timeout) {
    m_wait.expectAnswer();
    if (!complete(OperationPtr(
                      pa_stream_update_timing_info(m_stream.get(), &PulseWait::onSuccess, &m_wait)),
                  timeout) ||
        !m_wait.succeeded()) {
        return false;
    }
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream.get());
    if (timing == nullptr || timing->write_index_corrupt || timing->write_index < 0) {
        return false;
    }
    // What the server holds for the stream, on top of what has arrived. Not the write index
    // alone: PipeWire counts in it what it dropped while this process could not take audio
    // in, which never arrives.
    if (timing->read_index_corrupt || timing->read_index > timing->write_index) {
        bytes = static_cast<std::uint64_t>(timing->write_index);
        return true;
    }
    bytes = m_receivedBytes + static_cast<std::uint64_t>(timing->write_index - timing->read_index);
    return true;
}

} // namespace dd
