// The sound-recording component as the application sees it. Every call comes from the UI
// thread; captured audio arrives on an audio thread inside the implementation.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/common/failure.h"

namespace dd {

// A finished WAV file the recorder left under a name of its own (beside its spool), for the
// application to give a time-stamped name.
struct RecordingFile {
    std::string path;
    std::time_t lastWritten = 0; // when its last audio reached the disk
    bool operator==(const RecordingFile&) const = default;
};

// A file a recovery had to leave alone, and why.
struct Unrecovered {
    std::string path;
    Failure why;
    // The spool itself cannot stay where the next recording would empty it: the name it was
    // moved to, or (empty) why it could not be moved (notMoved).
    std::string movedTo;
    Failure notMoved;
};

// What a recovery found: finished WAV files, oldest first, to be given time-stamped names by the
// caller, and the files it left alone.
struct SpoolRecovery {
    std::vector<RecordingFile> recordings;
    std::vector<Unrecovered> errors;
};

// What a save does when its file exists already.
enum class IfExists { Refuse, Replace };

class Recorder {
  public:
    virtual ~Recorder() = default;
    // Accepts channels 1 or 2, rate 8000, 11025, 22050 or 44100, bits 8 or 16; anything else
    // changes nothing and gives false. Applies from the next start.
    virtual bool setFormat(int channels, int sampleRate, int bitsPerSample) = 0;
    // Ends any capture, discards the recording and begins a new one; false when the default
    // source cannot be opened in the stored format or the spool cannot be created.
    virtual bool start() = 0;
    // False when the device refused or did not answer soon: the recording stays as it was
    // (recording, or paused), and lastError() says why.
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    // Ends capture; every sample captured before the call is kept. False when the device did
    // not hand over all it had captured: capture has ended all the same, the recording holds
    // what arrived, and lastError() says why.
    virtual bool stop() = 0;
    // False when the file exists and ifExists is Refuse. Otherwise ends capture, releases the
    // device, writes the whole recording as WAV and returns whether the file exists.
    virtual bool save(const std::string& path, IfExists ifExists) = 0;
    // Why the last failed call failed (the application words it); kind None when none failed.
    virtual Failure lastError() const = 0;
    // Where the recording's own file is now (its folder may have been renamed or moved since the
    // start); empty when there is none or it cannot be told.
    virtual std::string recordingLocation() const = 0;

    // Like save, but the recording's own file becomes path: a rename, so a stop needs no room
    // for it. Later saves copy from that file. Falls back to copying when it cannot rename (path
    // on another file system).
    virtual bool saveByMove(const std::string& path, IfExists ifExists) = 0;
    // A take longer than one WAV file can hold goes on in a new file: each call hands over the
    // files closed since the last call, oldest first. The last part is the one save writes.
    virtual std::vector<RecordingFile> takeFinishedParts() = 0;
    // True, until the next start, once the recording must end: the disk holding it is too full
    // for a stop to write its files, or the recording could not be written. The owner stops as a
    // stop would; lastError() says why.
    virtual bool mustStop() const = 0;
    // True while the recording device delivers nothing although the recording runs: the sound
    // system holds capture still and the recorder could not get it going again.
    virtual bool deviceSilent() const = 0;
    // Milliseconds of audio that went missing in the middle of this take: the sound system
    // dropped it while the recorder could not take it in (the process stopped or starved, the
    // computer asleep) or while its server was gone. 0 after a start; grows in steps of a
    // second or more.
    virtual std::int64_t missingMilliseconds() const = 0;
    // Finishes what recorders that are gone (crashed, killed, cut off by a power loss) left in
    // this recorder's spool, as WAV files to be renamed, and names the files it could not
    // finish. Never touches a live recorder's file.
    virtual SpoolRecovery recoverAbandoned() = 0;
    // notify runs on a thread of the recorder's whenever takeFinishedParts(), mustStop(),
    // deviceSilent() or missingMilliseconds() has news; it may only wake the UI thread (post an
    // event), never call the recorder.
    virtual void setNotifier(std::function<void()> notify) = 0;
};

} // namespace dd
