// Where does captured audio go missing under Wine? A bare waveIn loop, with no recorder and no
// disk, records the runner's ramp while a feeder thread writes it at the pace of a device, and
// says which frames came back. Run through tools/wine-test.sh:
//   tools/wine-test.sh <build> capture_probe.exe <buffers> <buffer ms> <stall ms> <catch up>
// Twice in the 6 s take the feeder stops for <stall ms>; with <catch up> 1 it then writes what
// it owes at once (a burst into the pipe source, as a paced writer that sleeps until its next
// deadline does), with 0 it goes on at its pace from where it is. Holding the ring at
// <buffers> x <buffer ms> separates the application's buffer cycle from what lies below it.
#include "platform/common/utf8_path.h"
#include "platform/common/winmm_wave.h"
#include "tests/support/ramp.h"
#include "tests/wine/wine_run.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;
constexpr std::uint64_t kChunkFrames = 441; // 10 ms
constexpr auto kTake = 6s;

struct Options {
    int buffers = 8;
    int bufferMs = 50;
    int stallMs = 0;
    bool catchUp = true;
};

// Writes the ramp in 10 ms chunks into the runner's FIFO for the take's length, stalling twice.
std::uint64_t feed(const Options& options) {
    const std::string fifo = dd::test::runFolder() + "\\pulse\\ramp.fifo";
    HANDLE handle =
        CreateFileW(dd::utf8Path(fifo).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "probe: cannot open %s\n", fifo.c_str());
        return 0;
    }
    const auto start = Clock::now();
    const auto stallAt = {start + 2s, start + 4s};
    auto stalls = stallAt.begin();
    auto next = start;
    std::uint64_t at = 0;
    std::vector<std::uint8_t> bytes;
    while (Clock::now() < start + kTake) {
        bytes.clear();
        for (std::uint64_t i = at; i < at + kChunkFrames; ++i) {
            const auto value = static_cast<std::uint16_t>(i);
            for (int channel = 0; channel < 2; ++channel) {
                bytes.push_back(static_cast<std::uint8_t>(value));
                bytes.push_back(static_cast<std::uint8_t>(value >> 8));
            }
        }
        DWORD written = 0;
        WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        at += kChunkFrames;
        next += 10ms;
        if (stalls != stallAt.end() && Clock::now() >= *stalls) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options.stallMs));
            ++stalls;
        }
        if (!options.catchUp) {
            next = std::max(next, Clock::now());
        }
        std::this_thread::sleep_until(next);
    }
    CloseHandle(handle);
    return at;
}

int probe(const Options& options) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WAVEFORMATEX wave = dd::waveFormatOf(dd::AudioFormat{2, kRate, 16});
    HWAVEIN device = nullptr;
    if (waveInOpen(&device, WAVE_MAPPER, &wave, reinterpret_cast<DWORD_PTR>(event), 0,
                   CALLBACK_EVENT) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "probe: waveInOpen failed\n");
        return 1;
    }
    const DWORD bytesPerBuffer = kRate * options.bufferMs / 1000 * kFrameBytes;
    std::vector<std::vector<char>> buffers(options.buffers, std::vector<char>(bytesPerBuffer));
    std::vector<WAVEHDR> headers(options.buffers);
    for (int i = 0; i < options.buffers; ++i) {
        headers[i].lpData = buffers[i].data();
        headers[i].dwBufferLength = bytesPerBuffer;
        waveInPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
        waveInAddBuffer(device, &headers[i], sizeof(WAVEHDR));
    }
    waveInStart(device);

    std::atomic<std::uint64_t> fed{0};
    std::atomic<bool> fedAll{false};
    std::thread feeder([&] {
        fed = feed(options);
        fedAll = true;
    });

    std::vector<std::uint8_t> recorded;
    auto lastReturn = Clock::now();
    Clock::duration longestWait{};
    int allFull = 0;
    int next = 0;
    const auto collect = [&](bool requeue) {
        int returned = 0;
        while ((headers[next].dwFlags & WHDR_DONE) != 0 && returned < options.buffers) {
            WAVEHDR& header = headers[next];
            recorded.insert(recorded.end(), header.lpData, header.lpData + header.dwBytesRecorded);
            if (requeue) {
                header.dwFlags &= ~WHDR_DONE;
                header.dwBytesRecorded = 0;
                waveInAddBuffer(device, &header, sizeof(WAVEHDR));
            }
            next = (next + 1) % options.buffers;
            ++returned;
        }
        if (returned > 0) {
            const auto now = Clock::now();
            longestWait = std::max(longestWait, now - lastReturn);
            lastReturn = now;
        }
        allFull += returned == options.buffers ? 1 : 0;
    };
    auto end = Clock::time_point::max();
    while (Clock::now() < end) {
        WaitForSingleObject(event, 20);
        collect(true);
        if (fedAll && end == Clock::time_point::max()) {
            end = Clock::now() + 500ms;
        }
    }
    waveInReset(device);
    collect(false);
    feeder.join();
    for (WAVEHDR& header : headers) {
        waveInUnprepareHeader(device, &header, sizeof(WAVEHDR));
    }
    waveInClose(device);
    CloseHandle(event);

    const auto runs = dd::test::rampRuns(recorded);
    const std::uint64_t frames = recorded.size() / kFrameBytes;
    std::printf("probe: ring %d x %d ms, feeder stalls 2 x %d ms, %s: fed %llu frames, "
                "recorded %llu, lost %lld, %zu runs; longest wait for a buffer %lld ms, "
                "every buffer full at once %d times\n",
                options.buffers, options.bufferMs, options.stallMs,
                options.catchUp ? "catches up" : "no catch-up",
                static_cast<unsigned long long>(fed.load()),
                static_cast<unsigned long long>(frames),
                static_cast<long long>(fed.load()) - static_cast<long long>(frames), runs.size(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(longestWait).count()),
                allFull);
    for (std::size_t i = 0; i < runs.size() && i < 12; ++i) {
        std::printf("probe:   run {first %u, %llu frames}\n", runs[i].first,
                    static_cast<unsigned long long>(runs[i].length));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: capture_probe <buffers> <buffer ms> <stall ms> <catch up>\n");
        return 2;
    }
    Options options;
    options.buffers = std::max(1, std::atoi(argv[1]));
    options.bufferMs = std::max(1, std::atoi(argv[2]));
    options.stallMs = std::max(0, std::atoi(argv[3]));
    options.catchUp = std::atoi(argv[4]) != 0;
    return probe(options);
}
