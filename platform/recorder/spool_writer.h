// Moves captured audio from the audio thread into the spool on a thread of its own, so the audio
// thread never waits on the disk: appended soon enough that a kill loses little, synced to the
// device about once a second. push() only from the audio thread.
#pragma once

#include "platform/recorder/recording_status.h"
#include "platform/recorder/ring_buffer.h"
#include "platform/recorder/spool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace dd {

class SpoolWriter {
  public:
    // Owner's thread, like finish(). Starts the writer thread. The spool must stay open and
    // untouched until finish(). The writer tells status about parts, errors and a disk too full
    // for a stop: free space below what a stop needs (see flushAndWatch) plus spaceMargin. The
    // audio thread may run queueBytes ahead of the writer; only the pages holding audio not yet
    // written stay resident, a fifth of a second or so at real time, whatever a burst queued.
    SpoolWriter(Spool& spool, RecordingStatus& status, std::size_t queueBytes,
                std::uint64_t spaceMargin);
    SpoolWriter(const SpoolWriter&) = delete;
    SpoolWriter& operator=(const SpoolWriter&) = delete;
    ~SpoolWriter() { finish(); }

    // Audio thread. Never waits on the disk: a block that finds no room is dropped and counted.
    // A push that must wake the writer takes m_mutex, which the writer holds only to look at
    // the queue and the flags, never across the disk.
    // An empty block (size 0, data may be null) ends a delivery: the blocks before it are all the
    // audio there is for now. A source that ends its deliveries so wakes the writer only when
    // the audio it has not written would otherwise wait too long (see kMostUnwritten), which for
    // deliveries a fifth of a second apart is each one and for small ones every fifth of a
    // second; without, the writer writes on a timer of its own, woken by the first block.
    // False when the queue had no room for the block, which is then lost (and counted).
    bool push(const std::uint8_t* data, std::size_t size);
    // Writes everything pushed before the call, makes the spool a complete WAV on the device and
    // ends the thread. No push may run during or after it.
    void finish();
    // Bytes lost because the queue was full or the disk refused them.
    std::uint64_t droppedBytes() const { return m_droppedBytes.load(std::memory_order_relaxed); }

  private:
    void run();
    // Audio thread: wakes the writer if it sleeps with nothing owed, or, early, in any case.
    void wake(bool early);
    // Audio thread: the empty block that ends a delivery.
    void endDelivery();
    // Audio thread, at the end of a delivery: wakes the writer to write what came, and tells it
    // when it must look again should no other hand-off come (never: max()).
    void handOff(std::chrono::steady_clock::time_point lookBy);
    void drain();
    // Appends one block, going on into a new part wherever the current one is full.
    void write(const std::uint8_t* data, std::size_t size);
    void startNextPart();
    // Header, device, then the free-space watch: once per interval at most.
    void flushAndWatch();
    void failed(const Failure& why);

    Spool& m_spool;
    RecordingStatus& m_status;
    const std::uint64_t m_spaceMargin;
    RingBuffer m_queue; // hands its pages back as the writer empties them
    // The writer's one way to sleep: until the next write or flush is due, or until woken by
    // finish(), a hand-off, or a push that fills the queue past an eighth (audio arriving faster
    // than real time, to be written at once before it overflows); with nothing owed, until audio
    // comes.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_idle = false;      // guarded by m_mutex: asleep with nothing owed
    bool m_wakeEarly = false; // guarded by m_mutex: the queue has filled past an eighth
    bool m_finishing = false; // guarded by m_mutex
    bool m_handedOff = false; // guarded by m_mutex: a hand-off came since the writer last woke
    bool m_paced = false;     // guarded by m_mutex: writes follow the hand-offs, not a timer
    // Guarded by m_mutex: the writer writes by then though no hand-off comes (max(): no need).
    std::chrono::steady_clock::time_point m_lookBy = std::chrono::steady_clock::time_point::max();
    // Audio thread only.
    bool m_deliveriesMarked = false;                     // an empty block came: hand off at ends
    bool m_everyDelivery = false;                        // the next delivery end hands off too
    std::chrono::steady_clock::time_point m_lastEnd;     // of the last delivery
    std::chrono::steady_clock::time_point m_lastHandOff; // long ago until the first
    std::atomic<std::uint64_t> m_droppedBytes{0};
    // Writer thread only.
    bool m_broken = false;   // the spool cannot take more; the rest is dropped and counted
    bool m_syncOwed = false; // the last flush left the device behind (see flushAndWatch)
    std::uint64_t m_intervalBytes = 0;                 // appended since the last flush
    std::chrono::steady_clock::time_point m_lastFlush; // long ago until the first
    std::thread m_thread;
};

} // namespace dd
