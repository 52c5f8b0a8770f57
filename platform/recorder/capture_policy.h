// What capture does when the owner, the device or the stall watch says something: the state of
// a capture and the one function that moves it. Plain values, no sound library: any thread.
#pragma once

namespace dd {

enum class CaptureState {
    Closed,        // nothing open
    Running,       // capturing (a source may still have nothing to give)
    Paused,        // held at the owner's wish
    Lost,          // the device or its server went away; trying again, to run
    LostPaused,    // went away during a pause, or paused while away: the next stream starts held
    Stalled,       // should run, but the server holds it still: the owner has been told
    StalledPaused, // paused while stalled: told, until audio comes again
};

enum class CaptureEvent {
    Opened,      // open connected and the stream runs
    Pause,       // the owner asks
    Continue,    // the owner asks
    Stop,        // the owner asks: what was captured is taken in, then all is closed
    Close,       // the owner asks: all is closed at once
    DeviceLost,  // the stream or the connection failed, or a new one could not be made
    StreamReady, // a stream made after a loss or a stall is ready
    AudioFlowed, // the watch: audio came since its last look
    NothingCame, // the watch: nothing came since its last look
    HeldStill,   // the server holds the stream still (corked, unlinked, suspended, gone)
    NoAnswer,    // the server has not answered the last look within the second: hung, or slow
    SourceQuiet, // the server lets the stream run: its source has nothing to give
};

// What the backend does on a transition; the sound library's part is the backend's.
enum class CaptureAction {
    None,
    StartWatch,   // look at the stream once a second from now on
    Cork,         // hold the stream still (the server answers, or the state is undone)
    Uncork,       // let it run again (likewise)
    Drain,        // take in everything captured so far, then close
    Reconnect,    // say the device is gone, and try again every second
    KeepTrying,   // try again in a second, saying nothing new
    GoesOn,       // say capture goes on from the new stream
    AskServer,    // ask the server whether it holds the stream still
    ConnectAgain, // a new connection, and a new stream: the server places it afresh
    TellStall,    // tell the owner capture is held still
    UntellStall,  // tell the owner audio comes again
};

// Looks in a row that found the stream held still before the owner is told; every this many,
// starting with the first, a new connection is tried.
constexpr int kStallLooks = 3;

struct CapturePolicy {
    CaptureState state = CaptureState::Closed;
    int stillLooks = 0; // looks in a row that found the stream held still

    bool operator==(const CapturePolicy&) const = default;
};

struct CaptureStep {
    CapturePolicy next;
    CaptureAction action = CaptureAction::None;

    bool operator==(const CaptureStep&) const = default;
};

// The one place the state moves. A pause or continue the server refuses is undone by the
// opposite request (PulseCapture::setCorked), which brings every state back where it was.
CaptureStep captureStep(CapturePolicy now, CaptureEvent event);

// Held at the owner's wish: a new stream starts corked, and nothing is looked at.
bool pausedByOwner(CaptureState state);

} // namespace dd
