// Capture through winmm: waveIn on the wave mapper (the system's default recording device).
// A worker thread of our own owns the device and cycles a fixed ring of buffers; it is the
// audio thread and the only thread that calls the wave functions, so no call ever races
// another and none runs inside a wave callback (the device only signals an event). A device
// that goes away mid-recording is let go with what it captured and opened again, in the same
// format, every half second from that thread, until one answers; the sink sees the audio go on.
#include "platform/common/log.h"
#include "platform/common/winmm_wave.h"
#include "platform/recorder/capture.h"

#include <windows.h>

#include <mmsystem.h>

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace dd {
namespace {

// Eight buffers of 50 ms: the device always has 350 ms or more of room queued, so a worker
// held up for a while (a busy machine, a slow sink) loses nothing.
constexpr int kBuffers = 8;
constexpr DWORD kBufferMilliseconds = 50;
// Audio captured before a pause or a stop may still be on its way to the buffers (the system's
// mixer and driver hold some: under Wine a stop without this lost the last 10 ms in two runs
// of three); capture runs on this long so that it arrives.
constexpr DWORD kGraceMilliseconds = 120;
// A running device hands a buffer back every 50 ms. One that hands none back for this long is
// gone: under Wine a device whose sound server went away fails no call, it just stops.
constexpr DWORD kStallMilliseconds = 1500;
// How often a lost device is tried again.
constexpr DWORD kRetryMilliseconds = 500;

// Open is the first start, which fails when the device cannot be opened; Resume opens it
// again after a pause, and a device that is gone by then is retried like a lost one.
enum class Command { None, Open, Resume, Pause, Stop, Close };

// A Win32 event, closed when the object goes.
class Event {
  public:
    Event() : m_handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }
    HANDLE handle() const { return m_handle; }

  private:
    HANDLE m_handle = nullptr;
};

class WinmmCapture final : public CaptureBackend {
  public:
    WinmmCapture() = default;
    WinmmCapture(const WinmmCapture&) = delete;
    WinmmCapture& operator=(const WinmmCapture&) = delete;
    ~WinmmCapture() override { close(); }

    bool open(const AudioFormat& format, CaptureSink sink) override;
    bool pause() override { return !m_worker.joinable() || run(Command::Pause); }
    bool resume() override { return !m_worker.joinable() || run(Command::Resume); }
    bool stop() override;
    void close() override;

  private:
    // Owner side. Hands the command to the worker and waits until it has been carried out;
    // false when it failed (the worker has said why on stderr).
    bool run(Command command);
    void endWorker(Command command);

    // Worker side.
    void work();
    bool carryOut(Command command);
    // How long the worker may sleep before the device needs looking at: a stall to notice or a
    // retry due. INFINITE when neither can come.
    DWORD sleepLimit() const;
    // Lets go of a device that stopped answering and schedules the retries; tries a lost device
    // again when one is due.
    void watchDevice();
    void lose(const char* why);
    // Opens the device and starts capturing into the whole ring of buffers. quiet: a retry,
    // whose failure is expected and not worth a line each time.
    bool openDevice(bool quiet = false);
    // Ends capture and releases the device. With deliver, capture first runs on for grace
    // milliseconds, then a reset hands back every buffer, the partly filled one with what it
    // holds, and all of it goes to the sink; without, what was captured is dropped.
    bool closeDevice(bool deliver, DWORD grace = kGraceMilliseconds);
    // Hands every filled buffer, oldest first, to the sink; refills them while capturing.
    void deliverFilled(bool requeue);
    bool fail(const char* what, MMRESULT result) const;

    AudioFormat m_format;
    CaptureSink m_sink;
    std::thread m_worker;
    // Set by the device whenever a buffer comes back.
    std::unique_ptr<Event> m_deviceEvent;
    // The owner sets m_command and the command event; the worker answers with m_succeeded and
    // the done event.
    std::unique_ptr<Event> m_commandEvent;
    std::unique_ptr<Event> m_doneEvent;
    std::atomic<Command> m_command{Command::None};
    bool m_succeeded = false;

    // The worker's alone while it runs.
    bool m_paused = false;      // what the owner asked for: no device and no retries then
    bool m_lost = false;        // the device went away; m_nextRetry says when to try again
    bool m_broken = false;      // the device refused a buffer back: let it go
    bool m_reconnected = false; // opened again after a loss; said once audio comes
    ULONGLONG m_lastAnswer = 0; // when the device was opened or last handed a buffer back
    bool m_delivered = false;   // whether the device has handed a buffer back since it opened
    ULONGLONG m_nextRetry = 0;
    HWAVEIN m_device = nullptr;
    std::array<WAVEHDR, kBuffers> m_headers{};
    std::array<bool, kBuffers> m_prepared{};
    std::array<bool, kBuffers> m_queued{};
    std::vector<std::vector<char>> m_buffers;
    // Buffers a device would not give back: kept as long as this backend (see closeDevice).
    std::vector<std::vector<std::vector<char>>> m_abandoned;
    int m_oldest = 0;             // the buffer the device fills first
    std::uint64_t m_overruns = 0; // times every buffer came back full before we could refill
};

bool WinmmCapture::open(const AudioFormat& format, CaptureSink sink) {
    close();
    m_format = format;
    m_sink = std::move(sink);
    m_deviceEvent = std::make_unique<Event>();
    m_commandEvent = std::make_unique<Event>();
    m_doneEvent = std::make_unique<Event>();
    if (m_deviceEvent->handle() == nullptr || m_commandEvent->handle() == nullptr ||
        m_doneEvent->handle() == nullptr) {
        logLine(std::string("recorder: cannot create the capture events (error ") +
                std::to_string(GetLastError()) + ")");
        close();
        return false;
    }
    try {
        m_worker = std::thread([this] { work(); });
    } catch (const std::exception& failure) {
        logLine(std::string("recorder: cannot start the audio thread: ") + failure.what());
        close();
        return false;
    }
    if (!run(Command::Open)) {
        close();
        return false;
    }
    return true;
}

bool WinmmCapture::stop() {
    if (!m_worker.joinable()) {
        return true;
    }
    const bool drained = run(Command::Stop);
    endWorker(Command::Stop);
    return drained;
}

void WinmmCapture::close() {
    endWorker(Command::Close);
}

bool WinmmCapture::run(Command command) {
    m_command.store(command, std::memory_order_release);
    SetEvent(m_commandEvent->handle());
    // The worker waits on nothing but the device and us, and the wave functions return
    // promptly, so this wait ends.
    WaitForSingleObject(m_doneEvent->handle(), INFINITE);
    return m_succeeded;
}

void WinmmCapture::endWorker(Command command) {
    if (m_worker.joinable()) {
        if (command == Command::Close) {
            run(Command::Close);
        }
        m_worker.join();
    }
    if (m_overruns > 0) {
        logLine(std::string("recorder: the capture buffers ran full ") +
                std::to_string(m_overruns) + " times; audio may be missing");
    }
    m_overruns = 0;
    m_sink = nullptr;
    m_command.store(Command::None, std::memory_order_relaxed);
    m_deviceEvent.reset();
    m_commandEvent.reset();
    m_doneEvent.reset();
}

void WinmmCapture::work() {
    // The buffers must go back to the device before it runs out of them, whatever else the
    // machine is busy with; the thread only copies into memory, so it never holds a core long.
    // Without the right to raise it, the thread runs at the normal priority, as before.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    const HANDLE events[] = {m_deviceEvent->handle(), m_commandEvent->handle()};
    for (;;) {
        WaitForMultipleObjects(2, events, FALSE, sleepLimit());
        if (m_device != nullptr) {
            deliverFilled(true);
        }
        watchDevice();
        const Command command = m_command.exchange(Command::None, std::memory_order_acquire);
        if (command == Command::None) {
            continue;
        }
        m_succeeded = carryOut(command);
        SetEvent(m_doneEvent->handle());
        if (command == Command::Stop || command == Command::Close) {
            return;
        }
    }
}

bool WinmmCapture::carryOut(Command command) {
    switch (command) {
    case Command::Open:
        m_paused = false;
        m_lost = false;
        m_reconnected = false;
        return openDevice();
    case Command::Resume:
        m_paused = false;
        if (m_device == nullptr && !openDevice()) {
            // The device went away during the pause: the recording goes on once it is back.
            lose("cannot open the recording device again");
        }
        return true;
    case Command::Pause:
        // The device is released rather than merely stopped: some systems (Wine's pulse
        // driver) keep capturing into their own buffers while a device is stopped and hand
        // that audio over after the restart, so the paused stretch would not be absent.
        // Reopened on continue, the device starts afresh. A lost one is not retried meanwhile.
        m_paused = true;
        m_lost = false;
        return m_device == nullptr || closeDevice(true);
    case Command::Stop:
        // While the device is lost there is nothing on its way: the stop is immediate.
        return m_device == nullptr || closeDevice(true);
    case Command::Close:
        return m_device == nullptr || closeDevice(false);
    case Command::None:
        break;
    }
    return true;
}

DWORD WinmmCapture::sleepLimit() const {
    ULONGLONG due = 0;
    if (m_device != nullptr && !m_delivered && !m_broken) {
        // Nothing delivered yet: a source with no audio to give (a pipe nobody writes into)
        // hands nothing back either, and closing it to reopen it would only lose what arrives
        // in between. A device counts as stalled only once it has been delivering.
        return INFINITE;
    }
    if (m_device != nullptr) {
        due = m_lastAnswer + kStallMilliseconds;
    } else if (m_lost && !m_paused) {
        due = m_nextRetry;
    } else {
        return INFINITE;
    }
    const ULONGLONG now = GetTickCount64();
    return due > now ? static_cast<DWORD>(due - now) + 1 : 0;
}

void WinmmCapture::watchDevice() {
    const ULONGLONG now = GetTickCount64();
    if (m_device != nullptr &&
        (m_broken || (m_delivered && now > m_lastAnswer + kStallMilliseconds))) {
        // What the device still holds is delivered if it gives it back; no grace period, since
        // nothing more is coming.
        closeDevice(true, 0);
        lose(m_broken ? "the recording device refused its buffers"
                      : "the recording device stopped delivering audio");
    } else if (m_device == nullptr && m_lost && !m_paused && now >= m_nextRetry) {
        if (openDevice(true)) {
            m_lost = false;
            m_reconnected = true;
        } else {
            m_nextRetry = now + kRetryMilliseconds;
        }
    }
}

void WinmmCapture::lose(const char* why) {
    if (!m_lost && !m_reconnected) {
        logLine(std::string("recorder: ") + why + "; trying again every " +
                std::to_string(kRetryMilliseconds) + " ms");
    }
    m_lost = true;
    m_reconnected = false;
    m_nextRetry = GetTickCount64() + kRetryMilliseconds;
}

bool WinmmCapture::openDevice(bool quiet) {
    m_broken = false;
    WAVEFORMATEX wave = waveFormatOf(m_format);
    MMRESULT result =
        waveInOpen(&m_device, WAVE_MAPPER, &wave,
                   reinterpret_cast<DWORD_PTR>(m_deviceEvent->handle()), 0, CALLBACK_EVENT);
    if (result != MMSYSERR_NOERROR) {
        m_device = nullptr;
        if (!quiet) {
            fail("cannot open the default recording device", result);
        }
        return false;
    }

    const DWORD frames = wave.nSamplesPerSec * kBufferMilliseconds / 1000;
    const DWORD bufferBytes = (frames > 0 ? frames : 1) * wave.nBlockAlign;
    m_buffers.assign(kBuffers, std::vector<char>(bufferBytes));
    m_oldest = 0;
    for (int i = 0; i < kBuffers; ++i) {
        WAVEHDR& header = m_headers[i];
        header = WAVEHDR{};
        header.lpData = m_buffers[i].data();
        header.dwBufferLength = bufferBytes;
        result = waveInPrepareHeader(m_device, &header, sizeof header);
        if (result == MMSYSERR_NOERROR) {
            m_prepared[i] = true;
            result = waveInAddBuffer(m_device, &header, sizeof header);
        }
        if (result != MMSYSERR_NOERROR) {
            fail("cannot hand the recording device its buffers", result);
            closeDevice(false);
            return false;
        }
        m_queued[i] = true;
    }
    result = waveInStart(m_device);
    if (result != MMSYSERR_NOERROR) {
        fail("cannot start capture", result);
        closeDevice(false);
        return false;
    }
    m_lastAnswer = GetTickCount64();
    m_delivered = false;
    return true;
}

bool WinmmCapture::closeDevice(bool deliver, DWORD grace) {
    if (deliver) {
        const ULONGLONG end = GetTickCount64() + grace;
        for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
            WaitForSingleObject(m_deviceEvent->handle(), static_cast<DWORD>(end - now));
            deliverFilled(true);
        }
    }
    bool succeeded = true;
    MMRESULT result = waveInReset(m_device);
    const bool reset = result == MMSYSERR_NOERROR;
    if (!reset) {
        succeeded = fail("cannot stop capture", result);
    }
    if (deliver) {
        deliverFilled(false);
    } else {
        for (int i = 0; i < kBuffers; ++i) {
            if ((m_headers[i].dwFlags & WHDR_DONE) != 0) {
                m_queued[i] = false; // back from the device; what it holds is dropped
            }
        }
    }
    for (int i = 0; i < kBuffers; ++i) {
        if (m_prepared[i] && !m_queued[i]) {
            waveInUnprepareHeader(m_device, &m_headers[i], sizeof m_headers[i]);
            m_prepared[i] = false;
        }
    }
    result = waveInClose(m_device);
    const bool closed = result == MMSYSERR_NOERROR;
    if (!closed) {
        succeeded = fail("cannot release the recording device", result);
    }
    m_device = nullptr;
    bool kept = false;
    for (int i = 0; i < kBuffers; ++i) {
        kept = kept || m_queued[i];
    }
    if (kept && closed) {
        // A device that is gone (its sound server went away, under Wine) may fail the reset and
        // keep its buffers, yet let itself be closed: then they are ours again, and what the
        // oldest ones hold was captured before it went.
        for (int n = 0; deliver && n < kBuffers; ++n) {
            const WAVEHDR& header = m_headers[m_oldest];
            if (m_queued[m_oldest] && header.dwBytesRecorded > 0 &&
                header.dwBytesRecorded <= header.dwBufferLength) {
                m_sink(reinterpret_cast<const std::uint8_t*>(header.lpData),
                       header.dwBytesRecorded);
            }
            m_oldest = (m_oldest + 1) % kBuffers;
        }
    } else if (kept) {
        // Still the device's: they must outlive anything it might write into them, so they
        // are set aside rather than freed (some 70 KB, once per such failure).
        logLine("recorder: the recording device kept its buffers");
        m_abandoned.push_back(std::move(m_buffers));
        succeeded = false;
    }
    if (kept && reset) {
        // Only a device that broke its promise to hand every buffer back gets here.
        logLine("recorder: the recording device kept a buffer after reset");
        succeeded = false;
    }
    m_prepared.fill(false);
    m_queued.fill(false);
    m_buffers.clear();
    return succeeded && reset;
}

void WinmmCapture::deliverFilled(bool requeue) {
    int returned = 0;
    for (int skipped = 0; !m_queued[m_oldest] && skipped < kBuffers; ++skipped) {
        // A buffer the device refused back is out of the ring; the next one is the oldest.
        m_oldest = (m_oldest + 1) % kBuffers;
    }
    while (m_queued[m_oldest] && (m_headers[m_oldest].dwFlags & WHDR_DONE) != 0) {
        WAVEHDR& header = m_headers[m_oldest];
        if (header.dwBytesRecorded > 0) {
            m_sink(reinterpret_cast<const std::uint8_t*>(header.lpData), header.dwBytesRecorded);
            if (m_reconnected) {
                logLine("recorder: the recording device is back; capture goes on");
                m_reconnected = false;
            }
        }
        m_queued[m_oldest] = false;
        if (requeue) {
            header.dwBytesRecorded = 0;
            header.dwFlags &= ~WHDR_DONE;
            const MMRESULT result = waveInAddBuffer(m_device, &header, sizeof header);
            if (result == MMSYSERR_NOERROR) {
                m_queued[m_oldest] = true;
            } else {
                fail("cannot hand a buffer back to the recording device", result);
                m_broken = true;
            }
        }
        m_oldest = (m_oldest + 1) % kBuffers;
        if (++returned == kBuffers) {
            break;
        }
    }
    if (returned > 0) {
        m_lastAnswer = GetTickCount64();
        m_delivered = true;
    }
    // Every buffer full at once: the device may have had nowhere to put audio meanwhile.
    if (returned == kBuffers && requeue) {
        ++m_overruns;
    }
}

bool WinmmCapture::fail(const char* what, MMRESULT result) const {
    logLine(std::string("recorder: ") + what + ": " + waveInErrorText(result));
    return false;
}

} // namespace

std::unique_ptr<CaptureBackend> makeCaptureBackend() {
    return std::make_unique<WinmmCapture>();
}

} // namespace dd
