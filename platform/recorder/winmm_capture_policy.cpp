#include "platform/recorder/winmm_capture_policy.h"

namespace dd::winmm {

using State = CaptureState;
using Event = CaptureEvent;
using Action = CaptureAction;

bool deviceOpen(CaptureState state) {
    return state == State::Waiting || state == State::Rejoined || state == State::Running ||
           state == State::Doubting || state == State::Standby;
}

bool standInOpen(CaptureState state) {
    return state == State::Standby;
}

std::uint64_t retryDelay(std::uint64_t lostFor) {
    return lostFor < kQuickRetryForMilliseconds ? kQuickRetryMilliseconds : kRetryMilliseconds;
}

CaptureStep captureStep(CaptureState state, CaptureEvent event) {
    if (state == State::Ended) {
        return {state, Action::None}; // the loop has returned: nothing more happens
    }
    const bool open = deviceOpen(state);
    switch (event) {
    case Event::Open:
        // Once per worker, first thing.
        return state == State::Idle ? CaptureStep{State::Opening, Action::OpenDevice}
                                    : CaptureStep{state, Action::None};
    case Event::Pause:
        // The device is released rather than merely stopped: some systems (Wine's pulse
        // driver) keep capturing into their own buffers while a device is stopped and hand
        // that audio over after the restart, so the paused stretch would not be absent.
        // Reopened on continue, the device starts afresh. A lost one is not tried meanwhile.
        return {State::Paused, open ? Action::Release : Action::None};
    case Event::Resume:
        // Only a pause has anything to undo; a lost device is being tried already.
        return state == State::Paused ? CaptureStep{State::Resuming, Action::OpenDevice}
                                      : CaptureStep{state, Action::None};
    case Event::Stop:
        // With no device (lost, paused) nothing is on its way: the stop is immediate.
        return {State::Ended, open ? Action::Release : Action::None};
    case Event::Close:
        return {State::Ended, open ? Action::Drop : Action::None};
    case Event::Opened:
        switch (state) {
        case State::Opening:
        case State::Resuming:
            return {State::Waiting, Action::None};
        case State::Retrying:
            return {State::Rejoined, Action::None};
        default:
            return {state, Action::None};
        }
    case Event::OpenFailed:
        switch (state) {
        case State::Opening:
            return {State::Idle, Action::None}; // the start fails
        case State::Resuming:
            // The device went away during the pause: the take goes on once it is back.
            return {State::Lost, Action::TellLost};
        case State::Retrying:
            return {State::Lost, Action::RetryLater};
        default:
            return {state, Action::None};
        }
    case Event::BufferBack:
        switch (state) {
        case State::Waiting:
        case State::Doubting:
            return {State::Running, Action::None};
        case State::Rejoined:
            return {State::Running, Action::TellBack};
        case State::Standby:
            // Late, not gone: the stand-in captured the same audio.
            return {State::Running, Action::DropStandIn};
        default:
            return {state, Action::None};
        }
    case Event::BufferRefused:
        // A device that lost again before it delivered anything since it came back is not
        // worth another line each try.
        switch (state) {
        case State::Waiting:
        case State::Running:
        case State::Doubting:
        case State::Standby:
            return {State::Lost, Action::LetGo};
        case State::Rejoined:
            return {State::Lost, Action::LetGoQuietly};
        default:
            return {state, Action::None};
        }
    case Event::Silent:
        // Only a device that has been delivering can fall silent: a source with no audio to
        // give hands nothing back from the start, and closing it to reopen it would only lose
        // what arrives in between.
        // A stand-in that has not proved itself by then goes with the device (LetGo drops it).
        return state == State::Running || state == State::Doubting || state == State::Standby
                   ? CaptureStep{State::Lost, Action::LetGo}
                   : CaptureStep{state, Action::None};
    case Event::RetryDue:
        return state == State::Lost ? CaptureStep{State::Retrying, Action::RetryDevice}
                                    : CaptureStep{state, Action::None};
    case Event::Doubt:
        return state == State::Running ? CaptureStep{State::Doubting, Action::TryStandIn}
                                       : CaptureStep{state, Action::None};
    case Event::StandInDue:
        return state == State::Doubting ? CaptureStep{state, Action::TryStandIn}
                                        : CaptureStep{state, Action::None};
    case Event::StandInOpened:
        return state == State::Doubting ? CaptureStep{State::Standby, Action::None}
                                        : CaptureStep{state, Action::None};
    case Event::StandInFailed:
        // The sound system cannot be reached, which says nothing certain about the device in
        // doubt: tried again soon, and the device keeps until it is silent for good.
        return state == State::Doubting ? CaptureStep{state, Action::StandInLater}
                                        : CaptureStep{state, Action::None};
    case Event::StandInProved:
        return state == State::Standby ? CaptureStep{state, Action::CheckOld}
                                       : CaptureStep{state, Action::None};
    case Event::OldGone:
        return state == State::Standby ? CaptureStep{State::Running, Action::TakeStandIn}
                                       : CaptureStep{state, Action::None};
    case Event::OldAnswered:
        return state == State::Standby ? CaptureStep{State::Running, Action::DropStandIn}
                                       : CaptureStep{state, Action::None};
    }
    return {state, Action::None};
}

Due dueAt(CaptureState state, std::uint64_t now, std::uint64_t lastAnswer,
          std::uint64_t nextRetry) {
    std::uint64_t due = 0;
    Event event = Event::Silent;
    const std::uint64_t silent = lastAnswer + kSilentMilliseconds;
    if (state == State::Running) {
        due = now >= silent ? silent : lastAnswer + kDoubtMilliseconds;
        event = now >= silent ? Event::Silent : Event::Doubt;
    } else if (state == State::Standby) {
        due = silent;
    } else if (state == State::Doubting) {
        // The bound first: a stand-in tried that late would only put it off.
        const bool tryFirst = now < silent && nextRetry < silent;
        due = tryFirst ? nextRetry : silent;
        event = tryFirst ? Event::StandInDue : Event::Silent;
    } else if (state == State::Lost) {
        due = nextRetry;
        event = Event::RetryDue;
    } else {
        return {};
    }
    if (now >= due) {
        return {event, 0};
    }
    return {std::nullopt, due - now};
}

void StallWatch::setRunning(bool running) {
    m_lastAudio.store(0, std::memory_order_relaxed);
    m_running.store(running, std::memory_order_release);
}

bool StallWatch::audioCame(std::uint64_t now) {
    m_lastAudio.store(now, std::memory_order_release);
    return m_told.exchange(false, std::memory_order_acq_rel);
}

bool StallWatch::check(std::uint64_t now) {
    const std::uint64_t last = m_lastAudio.load(std::memory_order_acquire);
    // last may be later than now: audio that came since the caller read the clock.
    if (!m_running.load(std::memory_order_acquire) || last == 0 || last >= now ||
        now - last < kTellStallMilliseconds) {
        return false;
    }
    return !m_told.exchange(true, std::memory_order_acq_rel);
}

WorkerLink linkAfter(WorkerLink link, Reply reply, bool ending) {
    if (link == WorkerLink::Abandoned) {
        return link;
    }
    switch (reply) {
    case Reply::Answered:
        return WorkerLink::Answering;
    case Reply::NotTaken:
        return ending ? WorkerLink::Abandoned : link;
    case Reply::Busy:
        return ending ? WorkerLink::Abandoned : WorkerLink::Late;
    }
    return link;
}

} // namespace dd::winmm
