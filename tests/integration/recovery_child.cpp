// The start-up recovery in a process of its own, for the tests that kill it part way: recovers
// what is left at the spool named on the command line and says what it found.
#include "platform/recorder/spool_recovery.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: recovery_child SPOOL\n");
        return 2;
    }
    const dd::SpoolRecovery recovery = dd::recoverAbandonedSpools(argv[1]);
    for (const dd::RecordingFile& found : recovery.recordings) {
        std::fprintf(stderr, "recovery_child: recovered %s\n", found.path.c_str());
    }
    for (const dd::Unrecovered& left : recovery.errors) {
        std::fprintf(stderr, "recovery_child: cannot recover %s: %s\n", left.path.c_str(),
                     logText(left.why).c_str());
    }
    return recovery.errors.empty() ? 0 : 1;
}
