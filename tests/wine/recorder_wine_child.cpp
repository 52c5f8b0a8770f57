// A recorder in a process of its own, for the durability tests to kill mid-take as a crash
// would: records from the default source into the spool named by DD_CHILD_SPOOL (UTF-16, so
// any name works) until it is killed. Prints "recording" once capture runs; exit code 1 when it
// cannot start.
#include "platform/common/utf8_path.h"
#include "platform/recorder/capture.h"
#include "platform/recorder/sound_recorder.h"

#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    wchar_t spool[32768];
    const DWORD length = GetEnvironmentVariableW(L"DD_CHILD_SPOOL", spool, 32768);
    if (length == 0 || length >= 32768) {
        std::fputs("recorder child: DD_CHILD_SPOOL is not set\n", stderr);
        return 1;
    }
    dd::SoundRecorder recorder(dd::utf8Text(std::filesystem::path(std::wstring(spool, length))),
                               dd::makeCaptureBackend());
    if (!recorder.setFormat(2, 44100, 16) || !recorder.start()) {
        std::fprintf(stderr, "recorder child: cannot start: %s\n",
                     logText(recorder.lastError()).c_str());
        return 1;
    }
    std::puts("recording");
    std::fflush(stdout);
    for (;;) {
        Sleep(INFINITE);
    }
}
