// What the winmm capture does, apart from the wave calls that carry it out: the worker's state
// and the one function that moves it, what the clock brings in each state, the stall watch, and
// how the owner treats a worker that does not answer. No system header and no clock of its own
// (times are handed in, in milliseconds), so it is tested anywhere. Values and free functions:
// any thread; a StallWatch is shared by the owner, the audio thread and the watch.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace dd::winmm {

// A running device hands a buffer back every 50 ms. One that hands none back for this long is
// gone: under Wine a device whose sound server went away fails no call, it just stops.
inline constexpr std::uint64_t kSilentMilliseconds = 1500;
// Waiting all of that out loses what a sound server restarted in a fraction of a second sends
// meanwhile (seen: 1.8 s). So a running device that has handed nothing back for this long is in
// doubt, and a stand-in is opened beside it: it captures while the doubt lasts, and is dropped
// if the device answers after all (late, on a busy machine). A healthy device is never
// reopened; it is only put to the test (see kStandInProofBuffers) if it stays silent while the
// stand-in delivers.
inline constexpr std::uint64_t kDoubtMilliseconds = 250;
// How often a stand-in is tried while the sound system cannot be reached.
inline constexpr std::uint64_t kStandInRetryMilliseconds = 100;
// Buffers the stand-in must fill, while the device in doubt fills none, before the device is
// put to the test (a reset, which fails on a device whose server went away). A source that just
// went quiet and speaks again fills the old device's half-full buffer first: by this much the
// old one would have answered. The stand-in's audio is kept meanwhile, so waiting costs nothing.
inline constexpr int kStandInProofBuffers = 4;
// How often a lost device is tried again: often at first, since a restarted sound system is
// usually back within a second or two, then less often.
inline constexpr std::uint64_t kQuickRetryMilliseconds = 100;
inline constexpr std::uint64_t kQuickRetryForMilliseconds = 3000;
inline constexpr std::uint64_t kRetryMilliseconds = 500;
// Capture that should run and has delivered nothing for this long is told as held still.
inline constexpr std::uint64_t kTellStallMilliseconds = 3000;

// What the audio thread's device is doing.
enum class CaptureState {
    Idle,     // made; nothing opened yet
    Opening,  // the first open under way: its failure fails the start
    Resuming, // a continue opening the device again: its failure is a loss
    Retrying, // a lost device tried again: its failure waits for the next try
    Waiting,  // open, nothing handed back yet: a source with nothing to give is no stall
    Rejoined, // open again after a loss, nothing handed back yet
    Running,  // open and delivering: one that hands nothing back for a while is in doubt
    Doubting, // open, silent for kDoubtMilliseconds: a stand-in is tried beside it
    Standby,  // open and silent, with a stand-in capturing beside it
    Lost,     // gone: no device, tried again after retryDelay()
    Paused,   // the owner's pause: no device, and a lost one is not tried meanwhile
    Ended,    // stopped or closed: the audio thread's loop returns
};

enum class CaptureEvent {
    // The owner's commands.
    Open,
    Pause,
    Resume,
    Stop,
    Close,
    // How an OpenDevice or RetryDevice action went.
    Opened,
    OpenFailed,
    BufferBack,    // the device handed a buffer back
    BufferRefused, // the device would not take a buffer back
    Silent,        // a delivering device has handed nothing back for kSilentMilliseconds
    RetryDue,      // a lost device's next try is due
    Doubt,         // a delivering device has handed nothing back for kDoubtMilliseconds
    StandInDue,    // the next try of a stand-in is due
    // How a TryStandIn action went.
    StandInOpened,
    StandInFailed,
    StandInProved, // the stand-in filled kStandInProofBuffers, the device in doubt none
    // How a CheckOld action went.
    OldGone,
    OldAnswered,
};

enum class CaptureAction {
    None,
    OpenDevice,  // open it and start capturing, then step Opened or OpenFailed
    RetryDevice, // the same, quietly: a failure is expected and not worth a line each time
    // Capture on for a grace period so that audio on its way arrives, hand every buffer over,
    // release the device.
    Release,
    Drop,         // release the device at once; what it holds is dropped
    LetGo,        // release it at once with what it holds, say it is lost, schedule a retry
    LetGoQuietly, // the same, not said again: lost again before it delivered anything
    TellLost,     // say the device is lost and schedule a retry
    RetryLater,   // schedule the next try
    TellBack,     // say the device is back and capture goes on
    // Open a second device and start it capturing into a ring of its own, then step
    // StandInOpened or StandInFailed.
    TryStandIn,
    StandInLater, // schedule the next try of a stand-in
    DropStandIn,  // release the stand-in; what it holds is dropped (the device had it too)
    // Reset the device in doubt: one whose server went away fails it; a healthy one hands its
    // buffers back and is started again. Then step OldGone or OldAnswered.
    CheckOld,
    // Let the old device go with what it holds; the stand-in becomes the device, and what it
    // captured follows.
    TakeStandIn,
};

struct CaptureStep {
    CaptureState next = CaptureState::Idle;
    CaptureAction action = CaptureAction::None;
    bool operator==(const CaptureStep&) const = default;
};

// The one place the state moves. An event that means nothing in a state leaves it as it is.
CaptureStep captureStep(CaptureState state, CaptureEvent event);

// Whether the device is held open in state, and whether a stand-in is (any step that leaves a
// state with a stand-in for one without either releases it or makes it the device).
bool deviceOpen(CaptureState state);
bool standInOpen(CaptureState state);

// How long a lost device waits for its next try, lostFor milliseconds after it was lost.
std::uint64_t retryDelay(std::uint64_t lostFor);

// What the clock brings, counted from when the device last answered: in Running, Doubt after
// kDoubtMilliseconds (Silent after kSilentMilliseconds, should the worker wake that late); in
// Doubting and Standby, Silent after kSilentMilliseconds, and in Doubting, StandInDue at
// nextRetry before that; in Lost, RetryDue at nextRetry. wait: milliseconds until then (0 when
// due now), kNever in the states the clock does not touch.
struct Due {
    static constexpr std::uint64_t kNever = UINT64_MAX;
    std::optional<CaptureEvent> event;
    std::uint64_t wait = kNever;
    bool operator==(const Due&) const = default;
};
Due dueAt(CaptureState state, std::uint64_t now, std::uint64_t lastAnswer, std::uint64_t nextRetry);

// Tells the owner once when capture that should run has delivered nothing for
// kTellStallMilliseconds, counted from the last audio (a source with nothing to give from the
// start, a pipe nobody writes into, is no stall), and untells it once audio comes again. A
// stall told stays told through a pause until audio comes. Each of the three facts belongs to
// one thread: the owner says whether capture should run, the audio thread when audio came, and
// the watch whether the owner was told.
class StallWatch {
  public:
    // The owner: capture should run from now (continue, open) or not (pause, stop); the count
    // starts again from the next audio.
    void setRunning(bool running);
    // The audio thread: audio came at now (> 0). True when a told stall is over: untell it.
    bool audioCame(std::uint64_t now);
    // The watch: true, once per stall, when the owner is to be told.
    bool check(std::uint64_t now);

  private:
    std::atomic<bool> m_running{false};
    std::atomic<std::uint64_t> m_lastAudio{0}; // 0: none since capture last started to run
    std::atomic<bool> m_told{false};
};

// The owner's hold on its worker, which may be held up in the system past the owner's patience.
enum class WorkerLink {
    Answering, // answers its commands
    Late,      // took a command and had not carried it out when the wait ran out
    Abandoned, // did not answer a stop or a close: left to end on its own, nothing reaches back
};

// What came of handing the worker a command and waiting: it answered; it did not, and had not
// taken the command (taken back: nothing changes); it did not, and had taken it, or was still
// carrying out the one it was late with (not handed the new one).
enum class Reply { Answered, NotTaken, Busy };

// The link after a reply to a command; ending: the command was a stop or a close, after which
// a worker that did not answer is abandoned.
WorkerLink linkAfter(WorkerLink link, Reply reply, bool ending);

} // namespace dd::winmm
