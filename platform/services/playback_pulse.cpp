// Sound output through PulseAudio (and PipeWire's pulse server): one connection per playing
// sound, with a main loop of its own that only the worker thread feeding it runs. Every wait for
// the server is a turn of that loop, so a stop from another thread has only to wake it: the
// worker never sits in the sound library where a stop cannot reach it.
#include "platform/services/sound_output.h"

#include "platform/common/pulse_error.h"
#include "platform/common/pulse_objects.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dd {

namespace {

using Clock = std::chrono::steady_clock;

// The server holds about this much of a sound ahead of the speaker: enough that a worker
// delayed by a busy machine does not leave a gap (at 200 ms PipeWire played a cycle of silence
// now and then on a loaded machine), and less than the player reads from a file at once, so
// that it reads the next block only once the sound plays. A stop is heard at once all the
// same: closing the stream drops what the server holds.
constexpr pa_usec_t kServerBuffer = 300 * 1000;
// How long the server has to take the connection and get the stream going. A PipeWire server
// whose session manager is gone takes the stream but never links it to a device; the sound
// library itself would wait half a minute for it.
constexpr std::chrono::seconds kStartTimeout{3};
// A server that takes none of the sound for this long has stopped playing it (a PipeWire stream
// whose links went with the session manager, a server that hangs): the sound ends as failed.
constexpr std::chrono::seconds kStallTimeout{3};
// The sink both servers make when no real output is left (PulseAudio's module-always-sink,
// WirePlumber's fallback): what plays there goes nowhere.
constexpr std::string_view kDummyOutput = "auto_null";

std::string withinSeconds(std::chrono::seconds timeout) {
    return " within " + std::to_string(timeout.count()) + " seconds";
}

// A wait that ran out: the server is there but does not answer.
Failure noAnswer(const std::string& what) {
    return failureOf(FailureKind::OutputNoAnswer, what);
}

// The main loop's poll. The loop empties its wake-up pipe before it calls this, so the stop is
// asked here: a stop requested before is seen now, and one requested after writes to the pipe
// and ends the poll.
int pollUnlessStopped(pollfd* fds, unsigned long count, int timeout, void* stop) {
    if (static_cast<std::stop_token*>(stop)->stop_requested()) {
        return 0;
    }
    return poll(fds, count, timeout);
}

// Run by the thread that requests a stop: wakes the worker's loop. Only writes to a pipe.
struct WakeLoop {
    pa_mainloop* loop;
    void operator()() const noexcept { pa_mainloop_wakeup(loop); }
};

class PulseOutput : public SoundOutput {
  public:
    PulseOutput(std::stop_token stop, const pa_sample_spec& spec)
        : m_stop(std::move(stop)), m_spec(spec) {}
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;
    // No wake-up may come once the loop is gone: this waits for one under way. The owners then
    // close the stream, the connection (the server drops what it still holds) and the loop.
    ~PulseOutput() override { m_wake.reset(); }

    // Connects and gets the stream going; false with the reason in lastError().
    bool open(const pa_buffer_attr& buffer);

    bool write(std::span<const std::uint8_t> samples) override;
    bool drain() override;
    Failure lastError() const override { return m_lastError; }

  private:
    // Turns the loop until done() holds. False, with the reason in m_lastError, on a stop, when
    // the connection or the stream fails, or at the deadline (then the reason is `late`).
    template <typename Done>
    bool waitUntil(Done done, std::optional<Clock::time_point> deadline = std::nullopt,
                   const Failure& late = {});
    // One turn of the loop without waiting: sends what has been written.
    bool sendWritten();
    // False, with the reason, once the connection or the stream has failed.
    bool healthy();
    bool failed(Failure why) {
        m_lastError = std::move(why);
        return false;
    }
    // Before the stream plays, a failure means the output cannot be opened; after, that the
    // sound broke off.
    FailureKind lostKind() const {
        return m_playing ? FailureKind::OutputBroke : FailureKind::OutputUnavailable;
    }
    // The server refused or dropped the connection or the stream.
    bool serverFailed() {
        return failed(failureOf(lostKind(),
                                "the sound server failed: " + pulseErrorText(m_context.get()),
                                pulseErrorReason(m_context.get())));
    }

    std::stop_token m_stop;
    const pa_sample_spec m_spec;
    // Declared in the order they are made: they go in the reverse one.
    MainloopPtr m_loop;
    ContextPtr m_context;
    StreamPtr m_stream;
    std::optional<std::stop_callback<WakeLoop>> m_wake;
    // The stream is open and playing: a failure from now on breaks off a sound.
    bool m_playing = false;
    // The server moved the stream to the dummy output it makes when no real one is left (the
    // output was unplugged): the sound would play on to nothing.
    bool m_outputGone = false;
    Failure m_lastError;
};

bool PulseOutput::open(const pa_buffer_attr& buffer) {
    m_loop.reset(pa_mainloop_new());
    if (!m_loop) {
        return failed(failureOf(FailureKind::OutputUnavailable,
                                "cannot create the sound library's main loop"));
    }
    pa_mainloop_set_poll_func(m_loop.get(), pollUnlessStopped, &m_stop);
    m_wake.emplace(m_stop, WakeLoop{m_loop.get()});
    m_context.reset(pa_context_new(pa_mainloop_get_api(m_loop.get()), "dongdong-recorder"));
    if (!m_context) {
        return failed(failureOf(FailureKind::OutputUnavailable,
                                "cannot create a connection to the sound server"));
    }
    const Clock::time_point deadline = Clock::now() + kStartTimeout;
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        return serverFailed();
    }
    const std::string within = withinSeconds(kStartTimeout);
    if (!waitUntil([this] { return pa_context_get_state(m_context.get()) == PA_CONTEXT_READY; },
                   deadline, noAnswer("the sound server did not answer" + within))) {
        return false;
    }
    m_stream.reset(pa_stream_new(m_context.get(), "playback", &m_spec, nullptr));
    if (m_stream) {
        pa_stream_set_moved_callback(
            m_stream.get(),
            [](pa_stream* stream, void* self) {
                const char* sink = pa_stream_get_device_name(stream);
                if (sink != nullptr && std::string_view(sink) == kDummyOutput) {
                    static_cast<PulseOutput*>(self)->m_outputGone = true;
                }
            },
            this);
    }
    if (!m_stream || pa_stream_connect_playback(m_stream.get(), nullptr, &buffer,
                                                PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
        return serverFailed();
    }
    m_playing = waitUntil([this] { return pa_stream_get_state(m_stream.get()) == PA_STREAM_READY; },
                          deadline, noAnswer("the sound server did not start the stream" + within));
    return m_playing;
}

bool PulseOutput::write(std::span<const std::uint8_t> samples) {
    const std::size_t frame = pa_frame_size(&m_spec);
    while (!samples.empty()) {
        // The server asks for more as it plays; whole frames of what it asks for are sent.
        std::size_t room = 0;
        if (!waitUntil(
                [&] {
                    room = pa_stream_writable_size(m_stream.get());
                    return room == static_cast<std::size_t>(-1) || room >= frame;
                },
                Clock::now() + kStallTimeout,
                noAnswer("the sound server took none of the sound" +
                         withinSeconds(kStallTimeout)))) {
            return false;
        }
        if (room == static_cast<std::size_t>(-1)) {
            return serverFailed();
        }
        const std::size_t size = std::min(room / frame * frame, samples.size());
        if (pa_stream_write(m_stream.get(), samples.data(), size, nullptr, 0, PA_SEEK_RELATIVE) <
            0) {
            return serverFailed();
        }
        samples = samples.subspan(size);
    }
    return sendWritten();
}

bool PulseOutput::drain() {
    // Asked for at once after the last write. Until then the server cannot tell a sound that
    // has ended from one that is late: PipeWire, left with less than one of its cycles of sound
    // and no drain asked for, plays a cycle of silence and holds the rest back.
    struct Drained {
        bool done = false;
        bool played = false;
    } drained;
    const OperationPtr operation(pa_stream_drain(
        m_stream.get(),
        [](pa_stream*, int success, void* result) {
            static_cast<Drained*>(result)->done = true;
            static_cast<Drained*>(result)->played = success != 0;
        },
        &drained));
    if (!operation) {
        return serverFailed();
    }
    // What the server holds plays out in its own time; longer than that, it has stopped.
    const pa_buffer_attr* held = pa_stream_get_buffer_attr(m_stream.get());
    const auto playOut =
        std::chrono::microseconds(held == nullptr ? 0 : pa_bytes_to_usec(held->tlength, &m_spec));
    const bool waited =
        waitUntil([&drained] { return drained.done; }, Clock::now() + playOut + kStallTimeout,
                  noAnswer("the sound server did not play out the end of the sound" +
                           withinSeconds(kStallTimeout)));
    if (!drained.done) {
        pa_operation_cancel(operation.get()); // its callback must not run once `drained` is gone
    }
    if (!waited) {
        return false;
    }
    return drained.played || serverFailed();
}

template <typename Done>
bool PulseOutput::waitUntil(Done done, std::optional<Clock::time_point> deadline,
                            const Failure& late) {
    for (;;) {
        if (m_stop.stop_requested()) {
            return failed(failureOf(FailureKind::OutputBroke, "stopped"));
        }
        if (!healthy()) {
            return false;
        }
        if (done()) {
            return true;
        }
        int timeout = -1; // microseconds; -1 waits for the server or a stop
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::microseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return failed(late);
            }
            timeout = static_cast<int>(left.count());
        }
        if (pa_mainloop_prepare(m_loop.get(), timeout) < 0 || pa_mainloop_poll(m_loop.get()) < 0 ||
            pa_mainloop_dispatch(m_loop.get()) < 0) {
            return failed(failureOf(lostKind(), "the sound library's main loop failed"));
        }
    }
}

bool PulseOutput::sendWritten() {
    if (pa_mainloop_iterate(m_loop.get(), 0, nullptr) < 0) {
        return failed(failureOf(lostKind(), "the sound library's main loop failed"));
    }
    return healthy();
}

bool PulseOutput::healthy() {
    const pa_context_state_t connection = pa_context_get_state(m_context.get());
    if (connection == PA_CONTEXT_FAILED || connection == PA_CONTEXT_TERMINATED) {
        return serverFailed();
    }
    if (m_stream) {
        const pa_stream_state_t stream = pa_stream_get_state(m_stream.get());
        if (stream == PA_STREAM_FAILED || stream == PA_STREAM_TERMINATED) {
            return serverFailed();
        }
    }
    if (m_outputGone) {
        return failed(failureOf(FailureKind::OutputBroke,
                                "the output went away: only the server's dummy output is left"));
    }
    return true;
}

} // namespace

OpenedOutput openSoundOutput(const AudioFormat& format, std::stop_token stop) {
    pa_sample_spec spec{};
    spec.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.rate = static_cast<std::uint32_t>(format.sampleRate);
    spec.channels = static_cast<std::uint8_t>(format.channels);
    if (pa_sample_spec_valid(&spec) == 0) {
        return {nullptr,
                failureOf(FailureKind::OutputUnavailable, "the sound format is not supported")};
    }
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kServerBuffer, &spec));
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    auto output = std::make_unique<PulseOutput>(std::move(stop), spec);
    if (!output->open(buffer)) {
        return {nullptr, output->lastError()};
    }
    return {std::move(output), {}};
}

} // namespace dd
