// Plays WAV files, read as they play, one worker thread per sound.
// Every call comes from one thread (the UI thread); the workers touch nothing the caller holds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/failure.h"
#include "platform/common/wav.h"

namespace dd {

class SoundSamples;

class SoundPlayer {
  public:
    SoundPlayer() = default;
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;
    // Stops every sound and waits for it.
    ~SoundPlayer();

    // Plays a WAV file once, which is never read whole: the call opens it and reads only its
    // header, and a worker reads the samples a little ahead of the device as they play, so the
    // first sample is heard as soon as for a short sound however long the file, and memory
    // stays flat. Nothing plays, and the failure says why, when the file cannot be opened
    // (FileUnreadable), does not start with a playable header (NoPlayableSound; see
    // platform/common/wav.h) or no thread can be had (OutputUnavailable); otherwise no failure,
    // at once. The device is opened by the worker, so that a slow sound server never holds up
    // the caller: when there is no device the call still succeeds, nothing is heard and the
    // failure handler hears why.
    // The sound is the file as it was opened: deleting it, or renaming another file onto its
    // name, while it plays changes nothing. A file cut short while it plays ends the sound
    // where the samples end.
    Failure playFile(const std::string& path);

    // handler(why) runs on a worker's thread when a sound that was started cannot be played to
    // its end (no output device, the device failed or stopped answering), with the kind and the
    // system's reason; never for a stop. Applies to sounds started afterwards.
    void setFailureHandler(std::function<void(const Failure& why)> handler);

    // Tells every worker to stop and returns without waiting; a worker falls silent within
    // about one chunk of sound. Nothing happens when nothing plays.
    void stopAll();

    // Tells every worker to stop and returns once each has released its device and ended.
    void stopAllAndWait();

    // Workers that have not ended yet.
    std::size_t activeWorkers();

  private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };

    // Starts a worker playing the samples; false when no thread can be had.
    bool start(const AudioFormat& format, std::unique_ptr<SoundSamples> samples);
    // Joins the workers whose sound is over, which takes no time: they have already returned.
    void reapFinished();

    std::vector<Worker> m_workers;
    std::shared_ptr<const std::function<void(const Failure&)>> m_onFailure;
};

} // namespace dd
