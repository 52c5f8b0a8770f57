#!/usr/bin/env bash
# Soaks the stop path of the real program: one copy on a private X server and sound server (see
# tools/headless.sh; DD_TEST_SOUND_SERVER=pipewire for PipeWire) goes through N record / stop
# cycles, driven with xdotool the way tests/e2e/e2e_linux.sh drives it: click 录音, wait for the
# recording title, record a random 0.1-1.5 s, click 停止 and time how long the window takes to
# show the stopped title. A stop over 2 s is slow; one whose title has not come after 15 s is
# stuck.
#   tools/stop-soak.sh [-n cycles] [-s seed] [-o outdir] [executable]
# The executable (build/dongdong-recorder unless named) is copied into a temporary folder and
# run from there, so its recordings land there and go with it. What stays is in outdir (a new
# temporary folder unless named): cycles.tsv (one line a cycle), stderr.log (the program's
# stderr, each line prefixed with the epoch time it arrived) and a screenshot of every cycle
# that went wrong. Exits 1 when a stop got stuck or a check failed, 2 on bad usage.
set -uo pipefail

cycles=200
seed=""
out=""
usage() {
    echo "usage: $0 [-n cycles] [-s seed] [-o outdir] [executable]" >&2
    exit 2
}
while getopts "n:s:o:h" opt; do
    case $opt in
    n) cycles=$OPTARG ;;
    s) seed=$OPTARG ;;
    o) out=$OPTARG ;;
    *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || usage
[[ "$cycles" =~ ^[1-9][0-9]*$ ]] || usage
[ -z "$seed" ] || [[ "$seed" =~ ^[0-9]+$ ]] || usage
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "${1:-$root/build/dongdong-recorder}")
[ -x "$exe" ] || { echo "stop-soak: $exe is no executable" >&2; exit 2; }
if [ -n "$out" ]; then mkdir -p "$out"; else out=$(mktemp -d "${TMPDIR:-/tmp}/stop-soak.XXXXXX"); fi
out=$(realpath "$out")
[ -n "$seed" ] || seed=$((($$ + SECONDS + ${EPOCHREALTIME#*.}) % 32768))
RANDOM=$seed

source "$root/tools/headless.sh"
source "$root/tests/e2e/e2e_common.sh" # e2e_wait, e2e_dismiss_box

readonly T_START="咚咚鸟录音工具V1.2"
readonly T_REC="咚咚鸟V1.2【正在录音】"
readonly T_STOPPED="咚咚鸟V1.2【停止录音】"
readonly SLOW_MS=2000 STUCK_MS=15000 START_CAP_MS=10000 POLL_S=0.02

app=""
tee_pid=""
soak_cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null
    [ -n "$tee_pid" ] && wait "$tee_pid" 2>/dev/null
    headless_stop
}

checks_failed=0
# fail <what>: a check that did not hold, said on stderr and counted.
fail() {
    echo "FAILED: $*" >&2
    checks_failed=$((checks_failed + 1))
}

# Microseconds since the epoch, in $now (no process started).
stamp() {
    local t=$EPOCHREALTIME
    now=$((${t%.*} * 1000000 + 10#${t#*.}))
}

# wait_title <title> <since, µs> <cap, ms> [shot at ms, shot name]: polls the window's title
# about every 20 ms until it is <title> or <cap> ms have passed since <since>. Sets title (the
# last one read) and waited_ms (since <since> until it was read; the cap and more when it never
# came). With a shot time, the first poll after it that still sees another title saves a
# screenshot and whether a message box shows (in shot_note).
wait_title() {
    local want=$1 since=$2 cap=$3 shot_at=${4:-} shot_name=${5:-} shot_taken=0
    shot_note=""
    while :; do
        title=$(xdotool getwindowname "$win" 2>/dev/null)
        stamp
        waited_ms=$(((now - since) / 1000))
        [ "$title" = "$want" ] && return 0
        [ "$waited_ms" -gt "$cap" ] && return 1
        if [ -n "$shot_at" ] && [ $shot_taken -eq 0 ] && [ "$waited_ms" -ge "$shot_at" ]; then
            shot_taken=1
            screenshot "$shot_name" "title '$title' after $waited_ms ms"
            shot_note="at $waited_ms ms: title '$title', $(box_state)"
        fi
        sleep $POLL_S
    done
}

# Whether the program's message box shows, as text.
box_state() {
    local box
    box=$(xdotool search --onlyvisible --name '^提示:$' 2>/dev/null | head -n 1)
    if [ -n "$box" ]; then echo "message box $box showing"; else echo "no message box"; fi
}

# screenshot <name> <why>: the whole screen into $out/<name>.png.
screenshot() {
    if import -window root "$out/$1.png" 2>/dev/null; then
        echo "  screenshot $out/$1.png ($2)"
    else
        echo "  (screenshot $1 failed)"
    fi
}

# dismiss_boxes <cycle>: a message box that shows is saved in a screenshot, counted and
# dismissed, so that the window takes clicks again.
dismiss_boxes() {
    local box
    box=$(xdotool search --onlyvisible --name '^提示:$' 2>/dev/null | head -n 1)
    [ -n "$box" ] || return 0
    screenshot "cycle$1-box" "message box"
    fail "cycle $1: a message box showed"
    e2e_dismiss_box "$box"
    sleep 0.3
}

headless_start || exit 1
trap soak_cleanup EXIT
trap 'exit 130' INT TERM
echo "stop-soak: ${DD_TEST_SOUND_SERVER:-pulseaudio}, $cycles cycles, seed $seed," \
    "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); output in $out"

# The program saves next to its executable: a copy of it in a folder of its own, whose name
# holds characters outside ASCII as a user's would.
rundir="$headless_dir/咚咚 录音"
mkdir -p "$rundir"
cp "$exe" "$rundir/" || exit 1
work="$rundir/录音.wav"

# Its stderr, every line stamped with the time it came.
mkfifo "$headless_dir/stderr.fifo"
perl -MTime::HiRes=time -ne 'BEGIN { $| = 1 } printf "%.3f %s", time, $_' \
    <"$headless_dir/stderr.fifo" >"$out/stderr.log" &
tee_pid=$!
(cd "$headless_dir" && exec "$rundir/dongdong-recorder") 2>"$headless_dir/stderr.fifo" &
app=$!
win=$(headless_find_window)
if [ -z "$win" ]; then
    fail "the window did not appear"
    cat "$out/stderr.log" >&2
    exit 1
fi
stamp
if ! wait_title "$T_START" "$now" 10000; then
    fail "start-up title: got '$title'"
    exit 1
fi

printf 'cycle\thold_ms\tstart_ms\tstop_ms\tclick_ms\tclass\taudio_bytes\tclick_epoch\tseen_epoch\n' \
    >"$out/cycles.tsv"
stop_times=()
start_times=()
click_times=() # how long the xdotool that clicks 停止 itself takes: part of every stop time
odd_cycles=() # slow or stuck: "cycle first-epoch last-epoch"
slow=0
stuck=0
done_cycles=0
for ((c = 1; c <= cycles; c++)); do
    stamp
    t_rec=$now
    headless_click "$win" 43 18
    if ! wait_title "$T_REC" "$t_rec" $START_CAP_MS; then
        fail "cycle $c: 录音 gave the title '$title' after $waited_ms ms, not $T_REC"
        screenshot "cycle$c-start" "no recording title"
        echo "  $(box_state)"
        odd_cycles+=("$c $((t_rec / 1000)) $((now / 1000))")
        break
    fi
    start_ms=$waited_ms
    start_times+=("$start_ms")
    hold_ms=$((100 + RANDOM % 1401))
    printf -v hold_s '%d.%03d' $((hold_ms / 1000)) $((hold_ms % 1000))
    sleep "$hold_s"
    title=$(xdotool getwindowname "$win" 2>/dev/null)
    if [ "$title" != "$T_REC" ]; then
        fail "cycle $c: after $hold_ms ms of recording the title is '$title'"
        screenshot "cycle$c-hold" "title changed while recording"
        echo "  $(box_state)"
        odd_cycles+=("$c $((t_rec / 1000)) $((now / 1000))")
        break
    fi

    stamp
    t_stop=$now
    headless_click "$win" 131 18
    stamp
    click_ms=$(((now - t_stop) / 1000))
    click_times+=("$click_ms")
    class=ok
    wait_title "$T_STOPPED" "$t_stop" $STUCK_MS $SLOW_MS "cycle$c-slow"
    reached=$?
    slow_note=$shot_note
    if [ $reached -eq 0 ]; then
        stop_ms=$waited_ms
        if [ "$stop_ms" -gt $SLOW_MS ]; then
            class=slow
            slow=$((slow + 1))
        fi
    else
        class=stuck
        stuck=$((stuck + 1))
        echo "cycle $c: STUCK: title '$title' $waited_ms ms after 停止" >&2
        screenshot "cycle$c-stuck" "stuck"
        echo "  $(box_state)"
        # A box would hold the window: dismissed, the stop may still finish. Another 30 s tell
        # whether the program ever gets there.
        dismiss_boxes "$c"
        if wait_title "$T_STOPPED" "$t_stop" $((STUCK_MS + 30000)); then
            echo "  the stopped title came after all, $waited_ms ms after 停止"
        else
            fail "cycle $c: no stopped title $waited_ms ms after 停止 (title '$title')"
        fi
        stop_ms=$waited_ms
    fi
    stamp
    t_seen=$now
    if [ "$class" != ok ]; then
        echo "cycle $c: $class stop, $stop_ms ms (recorded $hold_ms ms)" >&2
        [ -n "$slow_note" ] && echo "  $slow_note" >&2
        odd_cycles+=("$c $((t_rec / 1000)) $((t_seen / 1000))")
    fi
    stop_times+=("$stop_ms")
    dismiss_boxes "$c"

    # The stop saved the take twice: a time-stamped copy and the working file, identical
    # WAV files, and left no spool.
    mapfile -t stamped < <(find "$rundir" -maxdepth 1 -name '*年*.wav')
    bytes=-
    if [ "${#stamped[@]}" -ne 1 ]; then
        fail "cycle $c: ${#stamped[@]} time-stamped copies, not 1: ${stamped[*]:-}"
    elif [ ! -f "$work" ]; then
        fail "cycle $c: no working file"
    elif ! cmp -s "${stamped[0]}" "$work"; then
        fail "cycle $c: ${stamped[0]##*/} and the working file differ"
    else
        size=$(stat -c %s "$work")
        bytes=$(headless_field "$work" 40 4)
        [ "$(headless_field "$work" 4 4) $bytes" = "$((size - 8)) $((size - 44))" ] ||
            fail "cycle $c: the size fields do not match the file ($size bytes)"
        [ "$bytes" -gt 0 ] || fail "cycle $c: no audio in the take of $hold_ms ms"
    fi
    [ ! -e "$rundir/录音.wav.part" ] || fail "cycle $c: the spool is left after the stop"
    rm -f "${stamped[@]}"
    printf '%d\t%d\t%d\t%d\t%d\t%s\t%s\t%d.%06d\t%d.%06d\n' "$c" "$hold_ms" "$start_ms" \
        "$stop_ms" "$click_ms" "$class" "$bytes" $((t_stop / 1000000)) $((t_stop % 1000000)) \
        $((t_seen / 1000000)) $((t_seen % 1000000)) >>"$out/cycles.tsv"
    done_cycles=$c
    if ! kill -0 "$app" 2>/dev/null; then
        fail "cycle $c: the program has ended"
        break
    fi
    # Stuck for good: the rest would only repeat it.
    [ "$title" = "$T_STOPPED" ] || break
    ((c % 50 == 0)) && echo "stop-soak: $c cycles, $slow slow, $stuck stuck"
done

# Closed as a user closes it: ends with 0 and deletes its working file.
if kill -0 "$app" 2>/dev/null; then
    wmctrl -i -c "$win"
    e2e_wait "$app"
    [ "$e2e_status" = 0 ] || fail "exit status after close: $e2e_status"
    [ ! -e "$work" ] || fail "the working file is left after close"
else
    wait "$app"
    echo "stop-soak: the program ended with status $?" >&2
fi
app=""
wait "$tee_pid"
tee_pid=""

# percentile <p> <values...>: nearest rank.
percentile() {
    local p=$1
    shift
    printf '%s\n' "$@" | sort -n | awk -v p="$p" '{ v[NR] = $1 }
        END { if (NR == 0) { print "-"; exit } r = int((p * NR + 99) / 100); if (r < 1) r = 1; print v[r] }'
}

echo
echo "stop-soak: ${DD_TEST_SOUND_SERVER:-pulseaudio}, seed $seed"
echo "cycles: $done_cycles of $cycles"
echo "slow (> ${SLOW_MS} ms): $slow"
echo "stuck (> ${STUCK_MS} ms): $stuck"
if [ ${#stop_times[@]} -gt 0 ]; then
    echo "stop click to stopped title, ms: median $(percentile 50 "${stop_times[@]}")," \
        "p99 $(percentile 99 "${stop_times[@]}"), max $(percentile 100 "${stop_times[@]}")"
    echo "  of which the xdotool click command, ms: median $(percentile 50 "${click_times[@]}")," \
        "max $(percentile 100 "${click_times[@]}")"
    echo "record click to recording title, ms: median $(percentile 50 "${start_times[@]}")," \
        "p99 $(percentile 99 "${start_times[@]}"), max $(percentile 100 "${start_times[@]}")"
fi
echo "program stderr: $(wc -l <"$out/stderr.log") lines in $out/stderr.log"
for odd in "${odd_cycles[@]}"; do
    read -r c from to <<<"$odd"
    echo "stderr during cycle $c (from its 录音 click to half a second after its end):"
    awk -v from="$from" -v to="$to" '{ ms = $1 * 1000 } ms >= from && ms <= to + 500 { print "  " $0 }' \
        "$out/stderr.log" | grep . || echo "  (nothing)"
done
echo "checks failed: $checks_failed"
[ "$stuck" -eq 0 ] && [ "$checks_failed" -eq 0 ]
