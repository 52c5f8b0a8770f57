#!/usr/bin/env bash
# Runs the Windows build's test programs under Wine and fails when any of them fails.
#   tools/wine-test.sh <x86_64 Windows build dir>
# One Wine prefix is made for the run and shared by every program; one private PulseAudio
# server of the lab's (tests/lab/lab.sh; never a user's) serves them all, since Wine's sound
# driver connects once per process:
#   - a null sink "speaker" (the default sink; no rewinds, so every played sample reaches its
#     monitor), recorded by this script into monitor.raw for the player tests;
#   - a pipe source "ramp" (the default source) reading pulse/ramp.fifo, which the recorder
#     tests write through Wine's Z: drive, with a reader of this script's own attached so the
#     FIFO never fills and frames written during a pause are consumed;
#   - the server's stream counts in "status", rewritten whenever a stream comes, goes or changes
#     (recording streams count only once they run, not while corked).
# The programs find the run's folder in DD_WINE_RUN. WINE names the Wine loader: the 32-bit one
# (/usr/lib/wine/wine, Debian's wine32) for the i686 build, wine64 for the x86_64 one.
# A program may ask for the server to go away and come back, as a crashed and restarted one
# would: it creates requests/stop-server or requests/start-server in the run's folder, and the
# file is gone once that is done (start-server brings back the script's readers and "status").
# freeze-server and thaw-server stop the server where it is, as one that hangs, and let it go on.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 <Windows build dir> [program.exe [argument...]]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift
# With a program named, only it runs (from tests/wine), in the same setting as the suite.
only=("$@")
wine=${WINE:-/usr/lib/wine/wine}

# shellcheck source=../tests/lab/lab.sh
source "$(dirname "$0")/../tests/lab/lab.sh"

# ---- The sound server ----------------------------------------------------------------------
# The lab's PulseAudio (no display: the programs make no window the tests look at): a speaker
# that never rewinds, no tone, the ramp the default source. The lab's folder is the run's.
lab_start --sound pulseaudio --ramp --no-tone --default-source ramp --speaker-no-rewinds || exit 1
run=$lab_dir
# Where the programs look for the ramp's FIFO, through Wine's Z: drive.
ln -s "$(dirname "$DD_LAB_RAMP_FIFO")" "$run/pulse"
# Every background process's pid, one a line: the request handler starts some of them anew from
# a subshell of its own, so they are kept in a file rather than in a variable.
pidfile="$run/pids"
: >"$pidfile"
background() {
    echo "$1" >>"$pidfile"
}
finish() {
    local pid
    # The request handler first, so that it starts nothing more.
    for pid in ${handler:-} $(cat "$pidfile" 2>/dev/null); do
        kill "$pid" 2>/dev/null || true
    done
    for pid in ${handler:-} $(cat "$pidfile" 2>/dev/null); do
        wait "$pid" 2>/dev/null || true
    done
    lab_stop
}
trap finish EXIT

# The stream counts, rewritten whenever a stream comes or goes. The script's own readers (pacat)
# are left out by name rather than by number: after a restart of the server a program's stream
# may come back before or between them.
own_readers() {
    pactl list source-outputs | grep -c 'application.process.binary = "pacat"' || true
}
write_status() {
    local outputs inputs
    # Recording streams count once they run: Wine creates a stream corked and starts it a moment
    # later, and audio that arrives in between never reaches it.
    outputs=$(pactl list source-outputs | grep -c 'Corked: no' || true)
    inputs=$(pactl list short sink-inputs | wc -l)
    # A name of this writer's own: the event loop and the start-up may write at the same time.
    printf 'source-outputs %d\nsink-inputs %d\n' $((outputs - $(own_readers))) "$inputs" \
        >"$run/status.new.$BASHPID"
    mv -f "$run/status.new.$BASHPID" "$run/status"
}

# The script's own readers and the status; they end by themselves when the server goes.
start_helpers() {
    pactl subscribe | while read -r event; do
        case $event in
        *source-output* | *sink-input*) write_status ;;
        esac
    done &
    background $!
    parecord -d ramp --raw /dev/null &
    background $!
    # Appended to, so that the recording of the speaker goes on after a restart of the server.
    parec -d speaker.monitor --format=s16le --rate=44100 --channels=2 --latency-msec=10 \
        >>"$run/monitor.raw" &
    background $!
    for _ in $(seq 100); do
        [ "$(own_readers)" -ge 2 ] && break
        sleep 0.1
    done
    if [ "$(own_readers)" -lt 2 ]; then
        echo "wine-test: the script's own recorders did not attach" >&2
        return 1
    fi
    write_status
}

start_helpers || exit 1

# The programs' requests, carried out one at a time.
mkdir "$run/requests"
handle_requests() {
    local request
    for (( ; ; )); do
        for request in "$run"/requests/*; do
            [ -e "$request" ] || continue
            case ${request##*/} in
            stop-server)
                # As a crash would end it; its clients see the connection drop.
                lab_kill_sound || echo "wine-test: the server did not go" >&2
                printf 'source-outputs -1\nsink-inputs -1\n' >"$run/status"
                ;;
            start-server)
                lab_restart_sound && start_helpers || echo "wine-test: the server did not come back" >&2
                ;;
            freeze-server) lab_freeze_sound || echo "wine-test: the server was not stopped" >&2 ;;
            thaw-server) lab_thaw_sound || echo "wine-test: the server was not let go on" >&2 ;;
            *) echo "wine-test: unknown request ${request##*/}" >&2 ;;
            esac
            rm -f "$request"
        done
        sleep 0.05
    done
}
handle_requests &
handler=$!

# ---- Wine ----------------------------------------------------------------------------------
unset DISPLAY WAYLAND_DISPLAY
start=$SECONDS
lab_wine_start || exit 1
echo "wine-test: Wine prefix ready in $((SECONDS - start)) s"
export DD_WINE_RUN="Z:${run//\//\\}"

failed=()
program_limit=${DD_WINE_PROGRAM_LIMIT:-120}
# run_test <label> <folder> <program> [VAR=value...] [-- gtest arguments...]
run_test() {
    local label=$1 folder=$2 program=$3
    shift 3
    local env=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        env+=("$1")
        shift
    done
    [ "${1:-}" = "--" ] && shift
    echo "wine-test: ---- $label"
    local began=$SECONDS
    local log="$run/$program.log"
    # A loader that cannot run the program (wine64 given a 32-bit exe without wine32) may exit
    # 0 having run nothing: a pass needs GoogleTest's own summary as well.
    # Into a file, not a pipe: Wine's own background processes inherit the output and would
    # hold a pipe open long after the program is gone.
    # A program that hangs is killed after a bound well past its usual time (the longest takes
    # about 30 s), so that its output so far, which names the test that hung, is shown before
    # CTest's limit for the whole run would end this script and lose it.
    local status=0
    (cd "$folder" && timeout -k 10 "$program_limit" env "${env[@]}" "$wine" "$program" \
        --gtest_color=no "$@") >"$log" 2>&1 || status=$?
    cat "$log"
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
        echo "wine-test: ---- $label did not end within $program_limit s and was killed"
    fi
    if [ $status -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' "$log" &&
        ! grep -q '^\[  FAILED  \]' "$log"; then
        echo "wine-test: ---- $label passed in $((SECONDS - began)) s"
    else
        echo "wine-test: ---- $label FAILED"
        failed+=("$label")
    fi
}

unit="$build/tests/unit"
integration="$build/tests/wine"
if [ ${#only[@]} -gt 0 ]; then
    status=0
    (cd "$integration" && "$wine" "${only[@]}") || status=$?
    exit $status
fi
run_test app_test "$unit" app_test.exe
# The same zone as the Linux run: local time and universal time differ by eight hours.
run_test services_test "$unit" services_test.exe TZ=CST-8
# The run directory and the file services, from a folder whose name has characters outside
# the ANSI code page (1252 in this prefix, 936 on a Chinese system).
odd="$run/测试 é ü ß ☃"
mkdir -p "$odd"
cp "$unit/services_test.exe" "$odd/"
run_test "services_test in '测试 é ü ß ☃'" "$odd" services_test.exe -- \
    --gtest_filter='PlatformServicesInitialise.*:FileServices.*'
run_test recorder_wine_test "$integration" recorder_wine_test.exe
run_test recorder_durability_wine_test "$integration" recorder_durability_wine_test.exe
run_test spool_limit_wine_test "$integration" spool_limit_wine_test.exe
run_test player_wine_test "$integration" player_wine_test.exe
run_test no_sound_wine_test "$integration" no_sound_wine_test.exe \
    PULSE_SERVER="unix:$run/no-server-here"

echo "wine-test: all programs ran in $((SECONDS - start)) s"
if [ ${#failed[@]} -gt 0 ]; then
    printf 'wine-test: FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "wine-test: every Windows test passed under Wine"
