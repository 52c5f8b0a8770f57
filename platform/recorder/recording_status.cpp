/*
 * Passes the writer's news to the owner under one mutex. Parts and their held files queue until
 * taken, and each setError replaces the last error. The two flags are atomics that notify only
 * when they change. Every notify copies the callback under the lock and runs it outside, so a
 * notifier is never called while the lock is held.
 */
#include "platform/recorder/recording_status.h"

#include <utility>

namespace dd {

void RecordingStatus::setNotifier(std::function<void()> notify) {
    std::lock_guard lock(m_mutex);
    m_notify = std::move(notify);
}

void RecordingStatus::addFinishedPart(RecordingFile part, std::unique_ptr<DiskFile> held) {
    {
        std::lock_guard lock(m_mutex);
        m_parts.push_back(std::move(part));
        m_heldParts.push_back(std::move(held));
    }
    notify();
}

std::vector<RecordingFile> RecordingStatus::takeFinishedParts() {
    std::vector<std::unique_ptr<DiskFile>> released;
    std::vector<RecordingFile> parts;
    {
        std::lock_guard lock(m_mutex);
        parts.swap(m_parts);
        released.swap(m_heldParts);
    }
    return parts; // released closes the files here, outside the lock
}

void RecordingStatus::raiseMustStop(const Failure& why) {
    setError(why);
    // The exchange lets only the first raise notify; later raises replace the error quietly until
    // reset() clears the flag.
    if (!m_mustStop.exchange(true, std::memory_order_acq_rel)) {
        notify();
    }
}

void RecordingStatus::setDeviceSilent(bool silent) {
    if (m_deviceSilent.exchange(silent, std::memory_order_acq_rel) != silent) {
        notify();
    }
}

void RecordingStatus::setError(const Failure& why) {
    std::lock_guard lock(m_mutex);
    m_error = why;
}

Failure RecordingStatus::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void RecordingStatus::reset() {
    std::lock_guard lock(m_mutex);
    m_error = {};
    m_mustStop.store(false, std::memory_order_release);
    m_deviceSilent.store(false, std::memory_order_release);
}

void RecordingStatus::notify() {
    std::function<void()> notify;
    {
        std::lock_guard lock(m_mutex);
        notify = m_notify;
    }
    if (notify) {
        notify();
    }
}

} // namespace dd
