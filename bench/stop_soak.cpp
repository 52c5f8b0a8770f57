// bench_stop_soak: the stop path many times over, against a private sound server of its own
// (PulseAudio, or PipeWire when DD_TEST_SOUND_SERVER=pipewire). Each cycle records the tone for
// a random 0.1 to 0.7 s, then stops as the application does (stop, save by move, save), and
// times the stop. Prints key=value lines: cycles, stops that failed, saves that failed, and the
// stop's median, 99th percentile and longest time in ms.
//
//   bench_stop_soak [CYCLES]   (200 by default)
#include "platform/recorder/capture.h"
#include "platform/recorder/sound_recorder.h"
#include "tests/support/private_pulse.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
    const auto server = dd::test::PrivatePulse::start(false);
    if (!server) {
        std::fprintf(stderr, "bench_stop_soak: the private sound server did not start\n");
        return 1;
    }
    const std::string dir = server->runtimeDir();
    dd::SoundRecorder recorder(dir + "/录音.wav.part", dd::makeCaptureBackend());
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> recordFor(100, 700);
    std::vector<double> stops;
    int failedStops = 0;
    int failedSaves = 0;
    int failedStarts = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (!recorder.start()) {
            ++failedStarts;
            std::fprintf(stderr, "cycle %d: start failed: %s\n", cycle,
                         dd::logText(recorder.lastError()).c_str());
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(recordFor(random)));
        const auto began = Clock::now();
        const bool stopped = recorder.stop();
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        stops.push_back(took);
        if (!stopped) {
            ++failedStops;
            std::fprintf(stderr, "cycle %d: stop failed after %.1f ms\n", cycle, took);
        }
        if (!recorder.saveByMove(dir + "/stamped.wav", dd::IfExists::Replace) ||
            !recorder.save(dir + "/录音.wav", dd::IfExists::Replace)) {
            ++failedSaves;
            std::fprintf(stderr, "cycle %d: save failed: %s\n", cycle,
                         dd::logText(recorder.lastError()).c_str());
        }
    }
    std::sort(stops.begin(), stops.end());
    const auto at = [&stops](double share) {
        return stops.empty() ? 0.0
                             : stops[std::min(stops.size() - 1,
                                              static_cast<std::size_t>(share * stops.size()))];
    };
    std::printf("server=%s\ncycles=%d\nfailed_starts=%d\nfailed_stops=%d\nfailed_saves=%d\n"
                "stop_ms_median=%.1f\nstop_ms_p99=%.1f\nstop_ms_max=%.1f\n",
                dd::test::soundServerName(), cycles, failedStarts, failedStops, failedSaves,
                at(0.5), at(0.99), stops.empty() ? 0.0 : stops.back());
    return failedStarts + failedStops + failedSaves == 0 ? 0 : 1;
}
