#!/usr/bin/env bash
# The test suite again under sanitizers; any report fails the run.
#   tools/sanitizers.sh asan   whole Linux suite with AddressSanitizer (leaks included) and UBSan
#   tools/sanitizers.sh tsan   the capture and playback tests with ThreadSanitizer
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?asan or tsan}
jobs=${JOBS:-2}
build="$root/build-$kind"

case "$kind" in
asan)
    flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    targets=all
    ;;
tsan)
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    targets="recorder_test recorder_spool_test player_test"
    ;;
*)
    echo "sanitizers: unknown kind $kind" >&2
    exit 2
    ;;
esac

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="${flags%% -fno*}" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $targets

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=66"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp"
cd "$build"
if [ "$kind" = tsan ]; then
    # The tests labelled "audio": capture, spool and playback, where the threads are. One at a
    # time: the thread sanitizer slows the audio threads several times over, and two such tests
    # side by side on a small machine fall behind the sound server's clock and hear gaps.
    ctest --output-on-failure -j1 --timeout 600 -L audio
else
    # Everything but the Windows builds and their runs under Wine, which the main build runs;
    # they are not built with these flags; and the Debian package's test, which installs what
    # users get, not a sanitized build. The real program's end-to-end run is among these:
    # it ends through a leak check, so a leak fails it.
    ctest --output-on-failure -j"$jobs" --timeout 600 -E '^(wine_|windows_|e2e_wine|package_)'
fi
