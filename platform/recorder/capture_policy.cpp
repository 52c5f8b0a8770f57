#include "platform/recorder/capture_policy.h"

namespace dd {
namespace {

using State = CaptureState;
using Action = CaptureAction;

bool away(State state) {
    return state == State::Lost || state == State::LostPaused;
}

bool stalled(State state) {
    return state == State::Stalled || state == State::StalledPaused;
}

// The same state with the owner's wish to pause or not.
State withPause(State state, bool paused) {
    if (away(state)) {
        return paused ? State::LostPaused : State::Lost;
    }
    if (stalled(state)) {
        return paused ? State::StalledPaused : State::Stalled;
    }
    return paused ? State::Paused : State::Running;
}

// A look that found the stream held still: connect again at the first of every kStallLooks,
// and tell the owner at the kStallLooks-th, once per silent stretch. A server that does not
// answer is told the same way but never connected to again: that would not help a hung server,
// and would throw away what the stream holds of one that is only slow (a loaded machine).
enum class Connect { AgainNowAndThen, Never };
CaptureStep heldStill(CapturePolicy now, Connect connect) {
    const int looks = now.stillLooks + 1;
    if (looks == kStallLooks && !stalled(now.state)) {
        return {{State::Stalled, looks}, Action::TellStall};
    }
    const bool again = connect == Connect::AgainNowAndThen && looks % kStallLooks == 1;
    return {{now.state, looks}, again ? Action::ConnectAgain : Action::None};
}

} // namespace

bool pausedByOwner(CaptureState state) {
    return state == State::Paused || state == State::LostPaused || state == State::StalledPaused;
}

CaptureStep captureStep(CapturePolicy now, CaptureEvent event) {
    const CaptureStep stay{now, Action::None};
    if (now.state == State::Closed) {
        // Only an open that worked brings capture to life; anything else finds nothing to do.
        return event == CaptureEvent::Opened ? CaptureStep{{State::Running, 0}, Action::StartWatch}
                                             : stay;
    }
    const bool paused = pausedByOwner(now.state);
    switch (event) {
    case CaptureEvent::Opened:
        return stay; // an open closes what was open first: never seen here
    case CaptureEvent::Pause:
    case CaptureEvent::Continue: {
        const bool pause = event == CaptureEvent::Pause;
        if (paused == pause) {
            return stay;
        }
        // A device that is away has no stream to hold: the next one is made as asked.
        const Action action = away(now.state) ? Action::None
                              : pause         ? Action::Cork
                                              : Action::Uncork;
        return {{withPause(now.state, pause), 0}, action};
    }
    case CaptureEvent::Stop:
        return {{State::Closed, 0}, Action::Drain};
    case CaptureEvent::Close:
        return {{State::Closed, 0}, Action::None};
    case CaptureEvent::DeviceLost:
        // Said once per outage; a stalled capture is already known to be held still.
        if (now.state == State::Running || now.state == State::Paused) {
            return {{withPause(State::Lost, paused), now.stillLooks}, Action::Reconnect};
        }
        return {now, Action::KeepTrying};
    case CaptureEvent::StreamReady:
        if (away(now.state)) {
            return {{withPause(State::Running, paused), now.stillLooks}, Action::GoesOn};
        }
        return stay;
    case CaptureEvent::AudioFlowed:
        if (stalled(now.state)) {
            return {{withPause(State::Running, paused), 0}, Action::UntellStall};
        }
        return {{now.state, 0}, Action::None};
    case CaptureEvent::NothingCame:
        // Paused, nothing is expected; otherwise the server is asked why.
        return paused ? CaptureStep{{now.state, 0}, Action::None}
                      : CaptureStep{now, Action::AskServer};
    case CaptureEvent::HeldStill:
        // An answer to a look from before a pause says nothing about the pause.
        return paused ? stay : heldStill(now, Connect::AgainNowAndThen);
    case CaptureEvent::NoAnswer:
        return paused ? stay : heldStill(now, Connect::Never);
    case CaptureEvent::SourceQuiet:
        return {{now.state, 0}, Action::None};
    }
    return stay;
}

} // namespace dd
