// What the writer thread has to tell the owner about a recording under way: parts closed at the
// size limit, the low-space alarm and the last error. Any thread; the audio thread never calls.
#pragma once

#include "platform/recorder/disk_file.h"
#include "platform/recorder/recorder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dd {

class RecordingStatus {
  public:
    // Runs outside the lock, on whichever thread reports news.
    void setNotifier(std::function<void()> notify);

    // A part closed at the size limit; held, if any, stays open (so no recovery elsewhere takes
    // the file) until the part is taken.
    void addFinishedPart(RecordingFile part, std::unique_ptr<DiskFile> held);
    std::vector<RecordingFile> takeFinishedParts();

    // The recording must stop: the disk is (nearly) full, or the spool cannot be written.
    void raiseMustStop(const Failure& why);
    bool mustStop() const { return m_mustStop.load(std::memory_order_acquire); }

    // The device delivers nothing although capture runs (see CaptureBackend::setStallHandler).
    void setDeviceSilent(bool silent);
    bool deviceSilent() const { return m_deviceSilent.load(std::memory_order_acquire); }

    // Audio went missing mid-take (see LossWatch): the owner is told to look.
    void audioWentMissing() { notify(); }

    void setError(const Failure& why);
    Failure lastError() const;

    // A new recording: no alarm, no error. Finished parts not yet taken stay.
    void reset();

  private:
    void notify();

    mutable std::mutex m_mutex;
    std::function<void()> m_notify;
    std::vector<RecordingFile> m_parts;
    std::vector<std::unique_ptr<DiskFile>> m_heldParts;
    Failure m_error;
    std::atomic<bool> m_mustStop{false};
    std::atomic<bool> m_deviceSilent{false};
};

} // namespace dd
