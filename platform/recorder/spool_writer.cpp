#include "platform/recorder/spool_writer.h"

#include "platform/common/log.h"
#include "platform/common/wav.h"
#include "platform/recorder/disk_file.h"

#include <algorithm>
#include <string>
#include <utility>

namespace dd {
namespace {

// The file is synced to the device (fdatasync) and its header rewritten about this often: a power
// cut loses about this much, plus what was not yet written. Syncing every second costs one
// journal commit a second, which even a laptop's disk takes in its stride; syncing less often
// would let a power cut take more. A source that delivers a second or more at a time costs one
// wake-up and one sync per delivery.
constexpr auto kFlushInterval = std::chrono::seconds(1);
// Without marked deliveries, audio is appended this often between flushes (a killed recorder
// loses what is not).
constexpr auto kWriteInterval = std::chrono::milliseconds(100);
// A killed recorder loses what the sound server still holds for it and what it holds itself
// unwritten, and both together must stay under a quarter of a second. A server that hands over
// a fragment at a time holds at most one (a fifth of a second, kFragment in capture_pulse.h), and
// each such delivery is written as soon as it ends; a source that delivers small pieces leaves
// the server holding little, and the writer gathers them for at most this long, so that it wakes
// five times a second, not once per piece. What is left of the quarter second is for threads
// that run late on a busy machine.
constexpr auto kMostUnwritten = std::chrono::milliseconds(200);
// Deliveries at least this far apart are written each as it ends: gathering two would be too
// long, and the writer then needs no timer while they come.
constexpr auto kEveryDeliveryFrom = kMostUnwritten / 2;
// With marked deliveries, a flush is done at the write nearest its time, this much early or
// late, so that it costs no wake-up of its own while audio flows.
constexpr auto kFlushLeeway = kMostUnwritten / 2;
// More seconds of audio than this written in one interval is a rush (see flushAndWatch).
constexpr std::uint64_t kRushSeconds = 4;

// A push that brings the queue past this share of its size wakes the writer at once: audio is
// arriving faster than it is written, and the rest of the queue is the time the writer has to
// wake before any is lost. An eighth of the recorder's queue is a second and a half of audio,
// more than a sound server delivers at a time.
constexpr std::size_t kEarlyWakeShare = 8;
// Between the low-space alarm and the end of the stop it leads to: the writer looks once a
// second and the window stops the take as soon as it hears, so two seconds cover it. The audio
// of those seconds goes into the spool and again into the copy.
constexpr std::uint64_t kStopSeconds = 2;
// What files take on a disk beyond their bytes: the last, partly used block of the copy and of
// the spool, and the folder's entries; generous for any file system a recorder writes to.
constexpr std::uint64_t kFileSystemSlack = 256 * 1024;

} // namespace

SpoolWriter::SpoolWriter(Spool& spool, RecordingStatus& status, std::size_t queueBytes,
                         std::uint64_t spaceMargin)
    : m_spool(spool), m_status(status), m_spaceMargin(spaceMargin),
      m_queue(queueBytes, ConsumedPages::GiveBack), m_thread([this] { run(); }) {}

bool SpoolWriter::push(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        endDelivery();
        return true;
    }
    const std::size_t early = m_queue.capacity() / kEarlyWakeShare;
    const std::size_t before = m_queue.queued();
    const bool kept = m_queue.push(data, size);
    if (!kept) {
        m_droppedBytes.fetch_add(size, std::memory_order_relaxed);
    } else if (before < early && before + size >= early) {
        wake(true);
        return true;
    }
    if (!m_deliveriesMarked) {
        wake(false);
    }
    return kept;
}

// Hands off when the next delivery, expected as long after this one as this one came after the
// last, would come too late to write what waits now within kMostUnwritten of the last hand-off;
// should it come sooner, it hands off instead. Should no delivery come at all (a pause, a source
// gone quiet), the writer's own look at lookBy writes what waits. Once that time has passed every
// delivery hands off, so nothing waits without a hand-off or a look to come.
void SpoolWriter::endDelivery() {
    const auto now = std::chrono::steady_clock::now();
    const auto apart =
        m_deliveriesMarked ? now - m_lastEnd : std::chrono::steady_clock::duration(kMostUnwritten);
    m_deliveriesMarked = true;
    m_lastEnd = now;
    if (!m_everyDelivery && now + apart < m_lastHandOff + kMostUnwritten) {
        wake(false); // only if it sleeps with nothing owed, as it did before this delivery
        return;
    }
    m_lastHandOff = now;
    m_everyDelivery = apart >= kEveryDeliveryFrom;
    handOff(m_everyDelivery ? std::chrono::steady_clock::time_point::max() : now + kMostUnwritten);
}

void SpoolWriter::handOff(std::chrono::steady_clock::time_point lookBy) {
    {
        std::lock_guard lock(m_mutex);
        m_handedOff = true;
        m_paced = true;
        m_lookBy = lookBy;
    }
    m_wake.notify_one();
}

// The writer decides to sleep holding the mutex, so a push that takes it after queueing its
// block either comes before that look (and is seen) or finds the writer asleep (and wakes it).
// A writer waiting for its next write is left alone unless the queue fills: at real time the
// audio thread costs it no wake-up of its own.
void SpoolWriter::wake(bool early) {
    {
        std::lock_guard lock(m_mutex);
        if (!early && !m_idle) {
            return;
        }
        m_wakeEarly = m_wakeEarly || early;
    }
    m_wake.notify_one();
}

void SpoolWriter::finish() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_one();
    m_thread.join();
    if (!m_broken && !m_spool.flush(Spool::Flush::ToDevice)) {
        failed(m_spool.lastError());
    }
    if (const std::uint64_t dropped = droppedBytes(); dropped > 0) {
        logLine("recorder: " + std::to_string(dropped) +
                " bytes of audio were lost on the way to disk");
    }
}

void SpoolWriter::run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    while (!m_finishing) {
        // Nothing owed (audio written early, below, still waits for its flush), nor a look
        // promised to the audio thread: sleep until audio comes. No timer runs while the source
        // is quiet.
        if (m_queue.peek().empty() && m_intervalBytes == 0 && !m_syncOwed &&
            m_lookBy == Clock::time_point::max()) {
            m_idle = true;
            m_wake.wait(lock, [this] { return m_finishing || !m_queue.peek().empty(); });
            m_idle = false;
            continue;
        }
        const auto due = m_lastFlush + kFlushInterval;
        const bool paced = m_paced;
        if (paced) {
            // Woken by the audio thread's hand-offs; its own timer only for a flush that no
            // write comes near, and for audio left waiting when the hand-offs stop.
            m_wake.wait_until(lock, std::min(due + kFlushLeeway, m_lookBy),
                              [this] { return m_handedOff || m_wakeEarly || m_finishing; });
            if (!m_handedOff && Clock::now() >= m_lookBy) {
                m_lookBy = Clock::time_point::max(); // from now on every delivery hands off
            }
            m_handedOff = false;
        } else if (const auto now = Clock::now(); now < due) {
            // Flushed less than a second ago: write what has come every kWriteInterval until
            // the flush is due, so that a killed recorder loses no more than that (the page
            // cache keeps what was written); sooner when finish() comes or the queue fills.
            m_wake.wait_until(lock, std::min(due, now + kWriteInterval),
                              [this] { return m_wakeEarly || m_finishing; });
        }
        m_wakeEarly = false;
        lock.unlock();
        drain();
        if (Clock::now() >= (paced ? due - kFlushLeeway : due)) {
            // Appending and rewriting the header back to back keeps the file a complete WAV
            // all but a moment.
            flushAndWatch();
            m_lastFlush = Clock::now();
        }
        lock.lock();
    }
    lock.unlock();
    drain(); // finish() flushes
}

void SpoolWriter::drain() {
    for (auto block = m_queue.peek(); !block.empty(); block = m_queue.peek()) {
        write(block.data(), block.size());
        m_queue.consume(block.size());
    }
}

void SpoolWriter::write(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && !m_broken) {
        if (m_spool.room() == 0) {
            startNextPart();
            continue;
        }
        const std::size_t part = size < m_spool.room() ? size : m_spool.room();
        const std::uint32_t before = m_spool.dataSize();
        if (!m_spool.append(data, part)) {
            // Whole frames the disk took before it refused are kept: only the rest is lost.
            const std::size_t kept = m_spool.dataSize() - before;
            size -= kept < size ? kept : size;
            failed(m_spool.lastError());
            break;
        }
        data += part;
        size -= part;
        m_intervalBytes += part;
    }
    if (size > 0) {
        m_droppedBytes.fetch_add(size, std::memory_order_relaxed);
    }
}

void SpoolWriter::startNextPart() {
    RecordingFile finished;
    std::unique_ptr<DiskFile> held;
    const bool started = m_spool.startNextPart(finished, held);
    if (held) {
        logLine("recorder: the recording goes on in a new file after " + finished.path);
        m_status.addFinishedPart(finished, std::move(held));
    }
    if (!started) {
        failed(m_spool.lastError());
    }
}

void SpoolWriter::flushAndWatch() {
    if (m_broken) {
        m_intervalBytes = 0;
        m_syncOwed = false;
        return;
    }
    // Waiting for the device takes as long as the data written since the last wait: nothing at
    // real time, but audio arriving many times faster (a pipe at speed, a burst after a stall)
    // would pile up behind it and overflow the queue, which holds a few seconds. While audio
    // rushes in, then, the header is rewritten without the wait, which comes at the first flush
    // once the rush is over, a second later at most: audio first, then durability. Audio that
    // came while this flush wrote may be a rush beginning (a delivery at real time has ended
    // when the writer flushes it), so it too puts the wait off, but only once in a row.
    const bool rushing =
        m_intervalBytes > kRushSeconds * std::uint64_t{m_spool.format().bytesPerSecond()} ||
        (!m_syncOwed && !m_queue.peek().empty());
    m_intervalBytes = 0;
    m_syncOwed = rushing;
    if (!m_spool.flush(rushing ? Spool::Flush::ToSystem : Spool::Flush::ToDevice)) {
        failed(m_spool.lastError());
        return;
    }
    // A stop renames the spool, which needs no room, and copies it once: room for one copy of
    // the part, plus the audio that comes until the stop, twice (spool and copy). So a take runs
    // as long as its files can still be saved, on a nearly full disk as on an empty one.
    const std::uint64_t stopAudio =
        2 * kStopSeconds * std::uint64_t{m_spool.format().bytesPerSecond()};
    const std::uint64_t needed =
        m_spool.dataSize() + kWavHeaderSize + stopAudio + kFileSystemSlack + m_spaceMargin;
    const auto free = freeDiskSpace(folderOf(m_spool.path()));
    if (free && *free < needed && !m_status.mustStop()) {
        const Failure low{FailureKind::DiskLow, {}, *free, needed};
        logLine("recorder: " + logText(low));
        m_status.raiseMustStop(low);
    }
}

void SpoolWriter::failed(const Failure& why) {
    if (!m_broken) {
        logLine("recorder: cannot write the recording: " + logText(why));
        m_status.raiseMustStop(why);
    }
    m_broken = true;
}

} // namespace dd
