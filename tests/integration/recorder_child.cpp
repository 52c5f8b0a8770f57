// A recorder in a process of its own, for the tests that kill it or stop it in its tracks:
// records 2 channels, 44100 Hz, 16 bits from the default source into the spool named on the
// command line until it is killed. Given a second name, SIGTERM ends the take as a stop does
// and saves it there; the child says on stderr what the recorder told ("missing N ms" as it
// finds audio lost, "stopped: drained D, missing N ms" at the end).
#include "platform/recorder/capture.h"
#include "platform/recorder/sound_recorder.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: recorder_child SPOOL [SAVE_AS]\n");
        return 2;
    }
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (argc == 3) {
        pthread_sigmask(SIG_BLOCK, &term, nullptr); // before any thread, so all inherit it
    }
    dd::SoundRecorder recorder(argv[1], dd::makeCaptureBackend());
    recorder.setNotifier([&recorder] {
        // On a recorder thread; fine for a test's child, whose reader only greps the log.
        std::fprintf(stderr, "recorder_child: missing %lld ms\n",
                     static_cast<long long>(recorder.missingMilliseconds()));
    });
    if (!recorder.setFormat(2, 44100, 16) || !recorder.start()) {
        std::fprintf(stderr, "recorder_child: cannot record: %s\n",
                     logText(recorder.lastError()).c_str());
        return 1;
    }
    std::fprintf(stderr, "recorder_child: recording into %s\n", argv[1]);
    if (argc == 2) {
        for (;;) {
            pause(); // until a signal ends the process
        }
    }
    int signal = 0;
    sigwait(&term, &signal);
    const bool drained = recorder.stop();
    std::fprintf(stderr, "recorder_child: stopped: drained %d, missing %lld ms\n", drained ? 1 : 0,
                 static_cast<long long>(recorder.missingMilliseconds()));
    return recorder.save(argv[2], dd::IfExists::Replace) ? 0 : 1;
}
