// One waveIn device on the wave mapper (the system's default recording device) and the fixed ring
// of buffers it fills, signalling an event of its owner's as each comes back. The capture worker
// holds one, and a second beside it as a stand-in while the first is in doubt. Only the thread
// that owns it calls it (never inside a wave callback); what goes wrong is reported to the
// owner's Fail, what comes back to its HandOver.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace dd {

class WaveInDevice {
  public:
    // Eight buffers of 50 ms: the device always has 350 ms or more of room queued, so a worker
    // held up for a while (a busy machine, a slow sink) loses nothing.
    static constexpr int kBuffers = 8;
    static constexpr DWORD kBufferMilliseconds = 50;

    using HandOver = std::function<void(const std::uint8_t* data, std::size_t size)>;
    // A wave call failed: what was being done, in English, and its result.
    using Fail = std::function<void(const char* what, MMRESULT result)>;

    WaveInDevice(HANDLE event, HandOver handOver, Fail fail)
        : m_event(event), m_handOver(std::move(handOver)), m_fail(std::move(fail)) {}
    WaveInDevice(const WaveInDevice&) = delete;
    WaveInDevice& operator=(const WaveInDevice&) = delete;

    bool isOpen() const { return m_device != nullptr; }
    // Whether a device it released kept buffers, which must then live as long as this object.
    bool keepsBuffers() const { return !m_abandoned.empty(); }

    // Opens the device in format and starts capturing into the whole ring. quiet: a failure to
    // open is expected (a retry) and not reported.
    bool open(const WAVEFORMATEX& format, bool quiet);

    // Hands every filled buffer, oldest first, to the sink; refills them when requeue. How many
    // came back, whether the device refused one back, and whether all came back full at once
    // (it may have had nowhere to put audio meanwhile).
    struct Returned {
        int buffers = 0;
        bool refused = false;
        bool overrun = false;
    };
    Returned deliverFilled(bool requeue);
    // How many buffers the device has filled and not yet had handed over.
    int filled() const;

    // Stops capture and takes every buffer back, the partly filled one with what it holds, and
    // hands them all over; then refills them and starts again. Gone: the device failed the
    // reset (one whose sound server went away does), nothing was handed over. Refused: it was
    // reset and handed over, but would not take its buffers back or start again.
    enum class Check { Answered, Gone, Refused };
    Check resetAndRestart();

    // Ends capture and releases the device. With deliver, capture first runs on for grace
    // milliseconds, then a reset hands back every buffer, the partly filled one with what it
    // holds, and all of it is handed over; without, what was captured is dropped. False when a
    // wave call failed (reported) or the device kept buffers.
    bool close(bool deliver, DWORD grace);

  private:
    const HANDLE m_event;
    const HandOver m_handOver;
    const Fail m_fail;
    HWAVEIN m_device = nullptr;
    std::array<WAVEHDR, kBuffers> m_headers{};
    std::array<bool, kBuffers> m_prepared{};
    std::array<bool, kBuffers> m_queued{};
    std::vector<std::vector<char>> m_buffers;
    // Buffers a device would not give back: kept as long as this object (see close).
    std::vector<std::vector<std::vector<char>>> m_abandoned;
    int m_oldest = 0; // the buffer the device fills first
};

} // namespace dd
