// Capture through winmm: waveIn on the wave mapper (the system's default recording device).
// A worker thread of our own owns the device and cycles a fixed ring of buffers
// (winmm_wave_in.h); it is the audio thread and the only thread that calls the wave functions,
// so no call ever races another and none runs inside a wave callback (the device only signals
// an event). A device that falls silent mid-recording gets a stand-in beside it, which takes
// over when the device proves gone; one silent for good is let go with what it captured and
// opened again, in the same format, from that thread, until one answers; the sink sees the
// audio go on.
// The owner waits for the worker a second or two at most: a worker held up in the system (a
// sound system that hangs) makes a pause or a continue fail, and is left behind by a stop.
// What happens when is winmm_capture_policy.h's; this file makes the wave calls it asks for.
#include "platform/common/log.h"
#include "platform/common/win32_error.h"
#include "platform/common/winmm_wave.h"
#include "platform/recorder/capture.h"
#include "platform/recorder/winmm_capture_policy.h"
#include "platform/recorder/winmm_wave_in.h"

#include <windows.h>

#include <mmsystem.h>

#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dd {
namespace {

using winmm::CaptureAction;
using winmm::CaptureEvent;
using winmm::CaptureState;
using winmm::WorkerLink;

// Audio captured before a pause or a stop may still be on its way to the buffers (the system's
// mixer and driver hold some: under Wine a stop without this lost the last 10 ms in two runs
// of three); capture runs on this long so that it arrives.
constexpr DWORD kGraceMilliseconds = 120;
// Open is the first start, which fails when the device cannot be opened; Resume opens it
// again after a pause, and a device that is gone by then is retried like a lost one.
enum class Command { None, Open, Resume, Pause, Stop, Close };

// How long the owner waits for the worker to carry out a command. The wave functions return
// promptly on a healthy system, but not while the sound system behind them hangs (under Wine,
// a frozen sound server): then the owner gives up, and the window is never held up for longer.
constexpr DWORD kAnswerMilliseconds = 1500;
// A stop also lets the audio still on its way arrive (kGraceMilliseconds) and hands it over.
constexpr DWORD kStopAnswerMilliseconds = 2500;
// Opening a device may take a while the first time (a sound system that starts on demand, a
// wireless headset): the start waits longer for it, and tells a failure after that.
constexpr DWORD kOpenAnswerMilliseconds = 5000;
// How often the stall watch looks.
constexpr DWORD kWatchMilliseconds = 500;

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

// The way from the audio thread into the owner (the sink and the stall handler). Once closed,
// nothing passes any more, and close() returns only when no call is under way, so the owner
// may go while a worker it gave up on is still held up in the system.
class OwnerGate {
  public:
    template <typename Call> void pass(Call call) {
        if (m_users.fetch_add(1, std::memory_order_acq_rel) < kClosed) {
            call();
        }
        m_users.fetch_sub(1, std::memory_order_acq_rel);
    }
    // Waits for a call under way to return: the sink and the handler never block, so this is
    // a matter of microseconds.
    void close() {
        m_users.fetch_add(kClosed, std::memory_order_acq_rel);
        while (m_users.load(std::memory_order_acquire) != kClosed) {
            Sleep(0);
        }
    }

  private:
    static constexpr int kClosed = 1 << 20;
    std::atomic<int> m_users{0};
};

// What the owner hears back from the worker about a command.
enum class Answer { Succeeded, Failed, NoAnswer };

// Why the worker's last command failed: what it was doing, in English, and the system's words.
struct WorkerFailure {
    std::string what;
    std::string reason;
};

// The audio thread's side: the device, the buffers, the loop. Shared by the owner and the
// thread, so that a thread held up in the system past the owner's patience can be left behind:
// it carries out its last command whenever the system lets it, then ends, and whichever of the
// two lets go last frees this.
class CaptureWorker {
  public:
    CaptureWorker(const AudioFormat& format, CaptureSink sink,
                  std::function<void(bool)> stallHandler)
        : m_format(format), m_sink(std::move(sink)), m_stallHandler(std::move(stallHandler)) {}
    CaptureWorker(const CaptureWorker&) = delete;
    CaptureWorker& operator=(const CaptureWorker&) = delete;

    bool eventsMade() const {
        return m_deviceEvent.handle() != nullptr && m_commandEvent.handle() != nullptr &&
               m_doneEvent.handle() != nullptr;
    }
    // The thread's loop; returns after Stop or Close.
    void work();

    // Owner side. Hands the command to the worker and waits up to timeout for it to be carried
    // out. NoAnswer when the worker is held up: a command it had not taken yet is taken back
    // (nothing changes); one it took is awaited before the next command is handed over.
    Answer run(Command command, DWORD timeout);
    // Tells a worker that did not answer to close the device without delivering and end, and
    // closes the way into the owner: nothing it does from now on reaches the owner.
    void abandon();
    // Whether capture should be running now (not paused, not stopped), for the stall watch.
    void setShouldRun(bool run) { m_stall.setRunning(run); }
    // Tells the owner once when capture that should run has delivered nothing for a while.
    void watchStall();
    void closeGate() { m_gate.close(); }
    // Why the command last answered Failed failed. Owner side, after run() said so and before
    // the next run().
    const WorkerFailure& failure() const { return m_answerFailure; }
    // Owner side: Abandoned once a stop or a close went unanswered.
    WorkerLink link() const { return m_link; }
    std::uint64_t overruns() const { return m_overruns; }

  private:
    bool carryOut(Command command);
    // Moves the state by the policy and makes the wave calls its action asks for; false when
    // one of them failed.
    bool step(CaptureEvent event);
    // How long the worker may sleep before the device needs looking at: a silence to notice or
    // a retry due. INFINITE when neither can come.
    DWORD sleepLimit() const;
    void retryLater() {
        const ULONGLONG now = GetTickCount64();
        m_nextRetry = now + winmm::retryDelay(now - m_lostAt);
    }
    // A device the sink hears from, the stand-in as well once it becomes the device.
    std::unique_ptr<WaveInDevice> makeDevice();
    // Opens the device and starts capturing into the whole ring of buffers. quiet: a retry,
    // whose failure is expected and not worth a line each time.
    bool openDevice(bool quiet = false);
    // Ends capture and releases the device (WaveInDevice::close), and drops a stand-in.
    bool closeDevice(bool deliver, DWORD grace = kGraceMilliseconds);
    void dropStandIn();
    // Hands what the device filled to the sink and refills it; steps what came of it.
    void takeFilled();
    void handOver(const std::uint8_t* data, std::size_t size);
    // Logs a failed wave call; the first one of a command is its reason.
    bool fail(const char* what, MMRESULT result);
    void noteFailure(const char* what, std::string reason = {});

    const AudioFormat m_format;
    const CaptureSink m_sink;
    const std::function<void(bool)> m_stallHandler;
    OwnerGate m_gate;
    // Set by the device whenever a buffer comes back.
    Event m_deviceEvent;
    // The owner sets m_command and the command event; the worker answers with m_succeeded and
    // the done event.
    Event m_commandEvent;
    Event m_doneEvent;
    std::atomic<Command> m_command{Command::None};
    bool m_succeeded = false;
    WorkerFailure m_answerFailure; // set with m_succeeded, read by the owner once it is done
    // The owner's: whether the worker answers.
    WorkerLink m_link = WorkerLink::Answering;
    // Shared by the owner, this thread and the watch.
    winmm::StallWatch m_stall;

    // The worker's alone while it runs.
    CaptureState m_state = CaptureState::Idle;
    WorkerFailure m_commandFailure; // the first failure of the command being carried out
    ULONGLONG m_lastAnswer = 0;     // when the device was opened or last handed a buffer back
    ULONGLONG m_nextRetry = 0;      // when a lost device or a stand-in is tried again
    ULONGLONG m_lostAt = 0;         // when the device was last lost
    std::unique_ptr<WaveInDevice> m_device;
    // Opened beside the device while it is in doubt (winmm_capture_policy.h). Nothing it
    // captures reaches the sink unless it becomes the device.
    std::unique_ptr<WaveInDevice> m_standIn;
    // Devices that kept their buffers when released: they must outlive anything the system
    // might write into them, so they live as long as this worker.
    std::vector<std::unique_ptr<WaveInDevice>> m_kept;
    std::atomic<std::uint64_t> m_overruns{0}; // times every buffer came back full at once
};

class WinmmCapture final : public CaptureBackend {
  public:
    WinmmCapture() = default;
    WinmmCapture(const WinmmCapture&) = delete;
    WinmmCapture& operator=(const WinmmCapture&) = delete;
    ~WinmmCapture() override { close(); }

    bool open(const AudioFormat& format, CaptureSink sink) override;
    bool pause() override { return change(Command::Pause, false); }
    bool resume() override { return change(Command::Resume, true); }
    bool stop() override { return end(Command::Stop); }
    void close() override { end(Command::Close); }
    Failure lastError() const override { return m_lastError; }
    void setStallHandler(std::function<void(bool stalled)> handler) override {
        m_stallHandler = std::move(handler);
    }

  private:
    bool change(Command command, bool running);
    // Stop or Close: the worker ends, or is left behind when it does not answer in time.
    bool end(Command command);
    // Keeps why a command the worker did not carry out failed, for lastError().
    void noteFailure(FailureKind kind, Answer answer, DWORD timeout);

    Failure m_lastError;

    std::function<void(bool)> m_stallHandler;
    std::shared_ptr<CaptureWorker> m_worker;
    std::thread m_thread;
    // The stall watch: a thread of its own, since the worker may be held up in the system.
    std::thread m_watch;
    std::unique_ptr<Event> m_watchEnd;
};

bool WinmmCapture::open(const AudioFormat& format, CaptureSink sink) {
    close();
    m_lastError = {};
    auto worker = std::make_shared<CaptureWorker>(format, std::move(sink), m_stallHandler);
    m_watchEnd = std::make_unique<Event>();
    if (!worker->eventsMade() || m_watchEnd->handle() == nullptr) {
        m_lastError = failureOf(FailureKind::DeviceUnavailable, "cannot create the capture events",
                                systemErrorText(GetLastError()));
        logLine("recorder: " + logText(m_lastError));
        m_watchEnd.reset();
        return false;
    }
    try {
        m_thread = std::thread([worker] { worker->work(); });
    } catch (const std::exception& failure) {
        m_lastError = failureOf(FailureKind::DeviceUnavailable, "cannot start the audio thread",
                                failure.what());
        logLine("recorder: " + logText(m_lastError));
        m_watchEnd.reset();
        return false;
    }
    m_worker = std::move(worker);
    m_worker->setShouldRun(true);
    if (const Answer answer = m_worker->run(Command::Open, kOpenAnswerMilliseconds);
        answer != Answer::Succeeded) {
        // A device that refused to open cannot be had; one that did not answer within the
        // start's patience is told as not answering.
        noteFailure(answer == Answer::Failed ? FailureKind::DeviceUnavailable
                                             : FailureKind::DeviceNoAnswer,
                    answer, kOpenAnswerMilliseconds);
        close();
        return false;
    }
    try {
        m_watch = std::thread([worker = m_worker, end = m_watchEnd->handle()] {
            while (WaitForSingleObject(end, kWatchMilliseconds) == WAIT_TIMEOUT) {
                worker->watchStall();
            }
        });
    } catch (const std::exception& failure) {
        // Capture works without the watch; a stall just goes untold.
        logLine(std::string("recorder: cannot start the stall watch: ") + failure.what());
    }
    return true;
}

bool WinmmCapture::change(Command command, bool running) {
    m_lastError = {};
    if (!m_worker) {
        return true;
    }
    m_worker->setShouldRun(running);
    const Answer answer = m_worker->run(command, kAnswerMilliseconds);
    if (answer != Answer::Succeeded) {
        m_worker->setShouldRun(!running);
        noteFailure(FailureKind::DeviceNoAnswer, answer, kAnswerMilliseconds);
    }
    return answer == Answer::Succeeded;
}

void WinmmCapture::noteFailure(FailureKind kind, Answer answer, DWORD timeout) {
    if (answer == Answer::NoAnswer) {
        m_lastError = failureOf(kind, "the recording device did not answer within " +
                                          std::to_string(timeout) + " ms");
        return;
    }
    const WorkerFailure& failure = m_worker->failure();
    m_lastError = failureOf(
        kind, failure.what.empty() ? "the recording device refused" : failure.what, failure.reason);
}

bool WinmmCapture::end(Command command) {
    if (m_watch.joinable()) {
        SetEvent(m_watchEnd->handle());
        m_watch.join();
    }
    m_watchEnd.reset();
    bool succeeded = true;
    if (command == Command::Stop) {
        m_lastError = {};
    }
    if (m_worker) {
        m_worker->setShouldRun(false);
        const DWORD timeout =
            command == Command::Stop ? kStopAnswerMilliseconds : kAnswerMilliseconds;
        const Answer answer = m_worker->run(command, timeout);
        if (command == Command::Stop && answer != Answer::Succeeded) {
            noteFailure(FailureKind::DeviceNoAnswer, answer, timeout);
        }
        if (m_worker->link() == WorkerLink::Abandoned) {
            // Held up in the system: it ends whenever the system lets it, on its own.
            logLine("recorder: the recording device does not answer; left to end on its own");
            m_worker->abandon();
            m_thread.detach();
        } else {
            m_thread.join();
        }
        succeeded = answer == Answer::Succeeded;
        if (const std::uint64_t overruns = m_worker->overruns(); overruns > 0) {
            logLine(std::string("recorder: the capture buffers ran full ") +
                    std::to_string(overruns) + " times; audio may be missing");
        }
        m_worker.reset();
    }
    return succeeded;
}

Answer CaptureWorker::run(Command command, DWORD timeout) {
    const bool ending = command == Command::Stop || command == Command::Close;
    if (m_link == WorkerLink::Late) {
        // The command it was late with first; the new one is not handed over until it is done.
        const bool answered = WaitForSingleObject(m_doneEvent.handle(), timeout) == WAIT_OBJECT_0;
        m_link = winmm::linkAfter(m_link, answered ? winmm::Reply::Answered : winmm::Reply::Busy,
                                  ending);
        if (!answered) {
            return Answer::NoAnswer;
        }
    }
    m_command.store(command, std::memory_order_release);
    SetEvent(m_commandEvent.handle());
    if (WaitForSingleObject(m_doneEvent.handle(), timeout) == WAIT_OBJECT_0) {
        m_link = winmm::linkAfter(m_link, winmm::Reply::Answered, ending);
        return m_succeeded ? Answer::Succeeded : Answer::Failed;
    }
    Command untaken = command;
    const bool taken =
        !m_command.compare_exchange_strong(untaken, Command::None, std::memory_order_acq_rel);
    // Taken: it answers when it is done. Not taken: nothing changed.
    m_link = winmm::linkAfter(m_link, taken ? winmm::Reply::Busy : winmm::Reply::NotTaken, ending);
    logLine("recorder: the recording device did not answer within " + std::to_string(timeout) +
            " ms");
    return Answer::NoAnswer;
}

void CaptureWorker::abandon() {
    // Replaces a command not yet taken; a worker carrying out Stop ends after it anyway.
    m_command.store(Command::Close, std::memory_order_release);
    SetEvent(m_commandEvent.handle());
    m_gate.close();
}

void CaptureWorker::watchStall() {
    if (!m_stall.check(GetTickCount64())) {
        return;
    }
    logLine("recorder: no audio has come for " + std::to_string(winmm::kTellStallMilliseconds) +
            " ms though capture runs");
    if (m_stallHandler) {
        m_gate.pass([this] { m_stallHandler(true); });
    }
}

void CaptureWorker::work() {
    // The buffers must go back to the device before it runs out of them, whatever else the
    // machine is busy with; the thread only copies into memory, so it never holds a core long.
    // Without the right to raise it, the thread runs at the normal priority, as before.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    const HANDLE events[] = {m_deviceEvent.handle(), m_commandEvent.handle()};
    for (;;) {
        WaitForMultipleObjects(2, events, FALSE, sleepLimit());
        takeFilled();
        if (const auto due =
                winmm::dueAt(m_state, GetTickCount64(), m_lastAnswer, m_nextRetry).event) {
            step(*due);
        }
        const Command command = m_command.exchange(Command::None, std::memory_order_acquire);
        if (command == Command::None) {
            continue;
        }
        m_commandFailure = {};
        m_succeeded = carryOut(command);
        m_answerFailure = std::move(m_commandFailure);
        SetEvent(m_doneEvent.handle());
        if (m_state == CaptureState::Ended) {
            return;
        }
    }
}

bool CaptureWorker::carryOut(Command command) {
    switch (command) {
    case Command::Open:
        return step(CaptureEvent::Open);
    case Command::Resume:
        // A device gone during the pause is a loss, not a failed continue: the take goes on
        // once it is back.
        step(CaptureEvent::Resume);
        return true;
    case Command::Pause:
        return step(CaptureEvent::Pause);
    case Command::Stop:
        return step(CaptureEvent::Stop);
    case Command::Close:
        return step(CaptureEvent::Close);
    case Command::None:
        break;
    }
    return true;
}

bool CaptureWorker::step(CaptureEvent event) {
    const winmm::CaptureStep next = winmm::captureStep(m_state, event);
    m_state = next.next;
    switch (next.action) {
    case CaptureAction::None:
        return true;
    case CaptureAction::OpenDevice:
    case CaptureAction::RetryDevice: {
        const bool opened = openDevice(next.action == CaptureAction::RetryDevice);
        step(opened ? CaptureEvent::Opened : CaptureEvent::OpenFailed);
        return opened;
    }
    case CaptureAction::Release:
        return closeDevice(true);
    case CaptureAction::Drop:
        return closeDevice(false);
    case CaptureAction::LetGo:
    case CaptureAction::LetGoQuietly:
        // What the device still holds is delivered if it gives it back; no grace period, since
        // nothing more is coming.
        closeDevice(true, 0);
        if (next.action == CaptureAction::LetGo) {
            logLine(std::string("recorder: ") +
                    (event == CaptureEvent::BufferRefused
                         ? "the recording device refused its buffers"
                         : "the recording device stopped delivering audio") +
                    "; trying it again");
        }
        m_lostAt = GetTickCount64();
        retryLater();
        return true;
    case CaptureAction::TellLost:
        logLine("recorder: cannot open the recording device again; trying it again");
        m_lostAt = GetTickCount64();
        retryLater();
        return true;
    case CaptureAction::RetryLater:
        retryLater();
        return true;
    case CaptureAction::TellBack:
        logLine("recorder: the recording device is back; capture goes on");
        return true;
    case CaptureAction::TryStandIn: {
        m_standIn = makeDevice();
        const bool opened = m_standIn->open(waveFormatOf(m_format), true);
        if (!opened) {
            m_standIn.reset();
        }
        step(opened ? CaptureEvent::StandInOpened : CaptureEvent::StandInFailed);
        return true;
    }
    case CaptureAction::StandInLater:
        m_nextRetry = GetTickCount64() + winmm::kStandInRetryMilliseconds;
        return true;
    case CaptureAction::DropStandIn:
        dropStandIn();
        return true;
    case CaptureAction::CheckOld: {
        // A device that answers the reset hands back what it holds, which the sink takes as it
        // would have anyway; the stand-in's copy of the same stretch is then dropped. What the
        // system held for it beyond its buffers and what comes during the restart, a few
        // milliseconds, is lost: only a device silent for almost half a second while a stand-in
        // beside it filled a fifth of one is put to this test.
        const WaveInDevice::Check check = m_device->resetAndRestart();
        if (check == WaveInDevice::Check::Gone) {
            step(CaptureEvent::OldGone);
            return true;
        }
        m_lastAnswer = GetTickCount64();
        logLine("recorder: the recording device was late, not gone");
        step(CaptureEvent::OldAnswered);
        if (check == WaveInDevice::Check::Refused) {
            step(CaptureEvent::BufferRefused);
        }
        return true;
    }
    case CaptureAction::TakeStandIn: {
        // The old device first, with what it still holds, captured before it went; then what
        // the stand-in captured since it started.
        std::unique_ptr<WaveInDevice> standIn = std::move(m_standIn);
        closeDevice(true, 0);
        m_device = std::move(standIn);
        m_lastAnswer = GetTickCount64();
        logLine("recorder: the recording device stopped delivering audio; a new one took over");
        takeFilled();
        return true;
    }
    }
    return true;
}

DWORD CaptureWorker::sleepLimit() const {
    const winmm::Due due = winmm::dueAt(m_state, GetTickCount64(), m_lastAnswer, m_nextRetry);
    if (due.event) {
        return 0;
    }
    return due.wait == winmm::Due::kNever ? INFINITE : static_cast<DWORD>(due.wait) + 1;
}

std::unique_ptr<WaveInDevice> CaptureWorker::makeDevice() {
    return std::make_unique<WaveInDevice>(
        m_deviceEvent.handle(),
        [this](const std::uint8_t* data, std::size_t size) { handOver(data, size); },
        [this](const char* what, MMRESULT result) {
            if (result == MMSYSERR_NOERROR) {
                logLine(std::string("recorder: ") + what);
                noteFailure(what);
            } else {
                fail(what, result);
            }
        });
}

bool CaptureWorker::openDevice(bool quiet) {
    m_device = makeDevice();
    const bool opened = m_device->open(waveFormatOf(m_format), quiet);
    if (!opened) {
        m_device.reset();
        return false;
    }
    m_lastAnswer = GetTickCount64();
    return true;
}

bool CaptureWorker::closeDevice(bool deliver, DWORD grace) {
    dropStandIn();
    if (!m_device) {
        return true;
    }
    const bool closed = m_device->close(deliver, grace);
    if (m_device->keepsBuffers()) {
        m_kept.push_back(std::move(m_device));
    }
    m_device.reset();
    return closed;
}

void CaptureWorker::dropStandIn() {
    if (!m_standIn) {
        return;
    }
    // Its failures are not the command's: the device it stood in for is what counts.
    const WorkerFailure failure = m_commandFailure;
    m_standIn->close(false, 0);
    m_commandFailure = failure;
    if (m_standIn->keepsBuffers()) {
        m_kept.push_back(std::move(m_standIn));
    }
    m_standIn.reset();
}

void CaptureWorker::takeFilled() {
    if (m_device) {
        const WaveInDevice::Returned returned = m_device->deliverFilled(true);
        if (returned.buffers > 0) {
            m_lastAnswer = GetTickCount64();
            step(CaptureEvent::BufferBack);
        }
        if (returned.overrun) {
            ++m_overruns;
        }
        if (returned.refused) {
            step(CaptureEvent::BufferRefused);
        }
    }
    if (m_standIn && m_standIn->filled() >= winmm::kStandInProofBuffers) {
        step(CaptureEvent::StandInProved);
    }
}

void CaptureWorker::handOver(const std::uint8_t* data, std::size_t size) {
    m_gate.pass([&] { m_sink(data, size); });
    if (m_stall.audioCame(GetTickCount64())) {
        logLine("recorder: audio comes again");
        if (m_stallHandler) {
            m_gate.pass([this] { m_stallHandler(false); });
        }
    }
}

bool CaptureWorker::fail(const char* what, MMRESULT result) {
    std::string reason = waveInErrorText(result);
    logLine(std::string("recorder: ") + what + ": " + reason);
    noteFailure(what, std::move(reason));
    return false;
}

void CaptureWorker::noteFailure(const char* what, std::string reason) {
    // The first failure since the command was taken is its cause; what follows is its fallout.
    if (m_commandFailure.what.empty()) {
        m_commandFailure = {what, std::move(reason)};
    }
}

} // namespace

std::unique_ptr<CaptureBackend> makeCaptureBackend() {
    return std::make_unique<WinmmCapture>();
}

} // namespace dd
