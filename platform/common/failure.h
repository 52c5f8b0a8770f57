// Why an operation of a platform library failed: a kind, which the application words for the
// user (app/texts.h), and the system's own reason where the system gave one. Values: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace dd {

enum class FailureKind {
    None,
    System,                // the system refused: reason holds its words
    HeldByAnotherRecorder, // another recorder holds the file
    RecordingCutShort,     // the recording's file holds less than the recording
    NothingToRename,       // there is no recording file to give a name
    FileKeptReplaced,      // another process replaced the file each time it was opened
    NotARecording,         // the file is not a recording of this program's
    DeviceUnavailable,     // the recording device cannot be opened
    DeviceNoAnswer,        // the recording device refused or did not answer in time
    DiskLow,               // a stop could no longer save: freeBytes left, neededBytes needed
    OutputUnavailable,     // the sound output device cannot be opened
    OutputNoAnswer,        // the sound output device did not answer in time
    OutputBroke,           // the sound output device stopped partway through a sound
    FileUnreadable,        // the file cannot be opened for reading
    NoPlayableSound,       // the file holds no sound that can be played (not a playable WAV)
};

struct Failure {
    Failure() = default;
    explicit Failure(FailureKind kind, std::string reason = {}, std::uint64_t freeBytes = 0,
                     std::uint64_t neededBytes = 0)
        : kind(kind), reason(std::move(reason)), freeBytes(freeBytes), neededBytes(neededBytes) {}

    FailureKind kind = FailureKind::None;
    std::string reason; // the system's own words, where it gave any; empty otherwise
    std::uint64_t freeBytes = 0;
    std::uint64_t neededBytes = 0;
    // What the program was doing when it failed, in English, for the log only.
    std::string detail;

    bool failed() const { return kind != FailureKind::None; }
    bool operator==(const Failure&) const = default;
};

inline Failure systemFailure(std::string reason) {
    return Failure{FailureKind::System, std::move(reason)};
}

// A failure of a kind the user is told in the program's words, the system's reason (if it gave
// one) kept beside them, and what the program was doing for the log.
inline Failure failureOf(FailureKind kind, std::string detail, std::string reason = {}) {
    Failure failure{kind, std::move(reason)};
    failure.detail = std::move(detail);
    return failure;
}

// A line for the developer's log (never for the user, who reads the application's words).
inline std::string logText(const Failure& failure) {
    if (!failure.detail.empty()) {
        return failure.reason.empty() ? failure.detail : failure.detail + ": " + failure.reason;
    }
    switch (failure.kind) {
    case FailureKind::None:
        return "no failure";
    case FailureKind::System:
        return failure.reason;
    case FailureKind::HeldByAnotherRecorder:
        return "another recorder holds the file";
    case FailureKind::RecordingCutShort:
        return "the recording's file is shorter than the recording";
    case FailureKind::NothingToRename:
        return "there is no recording file to rename";
    case FailureKind::FileKeptReplaced:
        return "another process kept replacing the file";
    case FailureKind::NotARecording:
        return "not a recording of this program's";
    case FailureKind::DeviceUnavailable:
        return "the recording device cannot be opened";
    case FailureKind::DeviceNoAnswer:
        return "the recording device did not answer";
    case FailureKind::DiskLow:
        return std::to_string(failure.freeBytes) + " bytes free on the disk, " +
               std::to_string(failure.neededBytes) + " needed to save the recording";
    case FailureKind::OutputUnavailable:
        return "the sound output cannot be opened";
    case FailureKind::OutputNoAnswer:
        return "the sound output did not answer";
    case FailureKind::OutputBroke:
        return "the sound output stopped partway";
    case FailureKind::FileUnreadable:
        return "the file cannot be opened for reading";
    case FailureKind::NoPlayableSound:
        return "the file holds no playable sound";
    }
    return "unknown failure";
}

} // namespace dd
