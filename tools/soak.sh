#!/usr/bin/env bash
# Runs the tests that depend on timing (the sound-device tests against PulseAudio and PipeWire,
# the Windows suite under Wine and the end-to-end runs, the Windows installer's among them) N
# times in a row and prints, per test, how often it passed and failed.
#   tools/soak.sh N [linux] [wine] [e2e]      (all three when none is named)
# Needs `make test` to have built build/ and the 32-bit Windows build, in the folder build/ is
# configured with (tools/windows-build-dir.sh). Each round's output is kept in
# soak/<round>-<part>.log, so a failure can be read afterwards.
set -uo pipefail

if [ $# -lt 1 ] || ! [ "$1" -gt 0 ] 2>/dev/null; then
    echo "usage: $0 N [linux] [wine] [e2e]" >&2
    exit 2
fi
rounds=$1
shift
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(linux wine e2e)
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
win32=$(bash "$root/tools/windows-build-dir.sh" "$build" 32)
logs=$root/soak
mkdir -p "$logs"
results=$logs/results
: >"$results"

# Appends "<test> pass|fail" lines for every GoogleTest case in a log.
gtest_results() {
    sed -n -e 's/^\[       OK \] \([^ ]*\).*/\1 pass/p' \
        -e 's/^\[  FAILED  \] \([^ ]*\) (.*/\1 fail/p' "$1" >>"$results"
}
# Appends "<name> pass|fail" for a whole script by its exit status.
script_result() {
    if [ "$2" -eq 0 ]; then echo "$1 pass" >>"$results"; else echo "$1 fail" >>"$results"; fi
}

for ((round = 1; round <= rounds; round++)); do
    began=$SECONDS
    for part in "${parts[@]}"; do
        log=$logs/$round-$part.log
        case $part in
        linux)
            # Against both servers; the PipeWire cases are counted under names ending in
            # ".pipewire", as CTest names them.
            for server in pulseaudio pipewire; do
                for program in recorder_test player_test; do
                    out=$log.$program.$server
                    (cd "$build/tests/integration" &&
                        DD_TEST_SOUND_SERVER=$server ./$program --gtest_color=no) >"$out" 2>&1
                    if [ "$server" = pipewire ]; then
                        sed -i -e 's/^\(\[       OK \] [^ ]*\)/\1.pipewire/' \
                            -e 's/^\(\[  FAILED  \] [^ ]*\) (/\1.pipewire (/' "$out"
                    fi
                    gtest_results "$out"
                done
            done
            ;;
        wine)
            WINE=${WINE:-/usr/lib/wine/wine} bash "$root/tools/wine-test.sh" "$win32" >"$log" 2>&1
            script_result wine-test.sh $?
            gtest_results "$log"
            ;;
        e2e)
            bash "$root/tests/e2e/e2e_linux.sh" "$build/dongdong-recorder" >"$log.linux" 2>&1
            script_result e2e_linux.sh $?
            DD_TEST_SOUND_SERVER=pipewire bash "$root/tests/e2e/e2e_linux.sh" \
                "$build/dongdong-recorder" >"$log.linux.pipewire" 2>&1
            script_result e2e_linux.sh.pipewire $?
            WINE=${WINE:-/usr/lib/wine/wine} bash "$root/tests/e2e/e2e_wine.sh" "$win32" \
                >"$log.wine" 2>&1
            script_result e2e_wine.sh $?
            WINE=${WINE:-/usr/lib/wine/wine} bash "$root/tests/e2e/wine_dpi.sh" "$win32" \
                >"$log.wine_dpi" 2>&1
            script_result wine_dpi.sh $?
            WINE=${WINE:-/usr/lib/wine/wine} bash "$root/tests/e2e/installer_wine.sh" "$win32" \
                >"$log.installer" 2>&1
            script_result installer_wine.sh $?
            ;;
        *)
            echo "soak: unknown part $part" >&2
            exit 2
            ;;
        esac
    done
    failed=$(grep -c ' fail$' "$results")
    echo "soak: round $round of $rounds done in $((SECONDS - began)) s; failures so far: $failed"
done

echo "soak: per test, passes and failures over $rounds rounds"
awk '{ if ($2 == "pass") pass[$1]++; else fail[$1]++; seen[$1] = 1 }
     END { for (t in seen) printf "%5d %5d  %s\n", pass[t], fail[t], t }' "$results" |
    sort -k2,2nr -k3 | awk 'BEGIN { print " pass  fail  test" } { print }'
total_failed=$(grep -c ' fail$' "$results")
echo "soak: $total_failed failures"
[ "$total_failed" -eq 0 ]
