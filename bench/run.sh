#!/usr/bin/env bash
# The benchmarks behind `make bench`: the recorder against a peer, side by side in one run on one
# machine, on a private X server and sound server. Prints a table and appends the same rows, with
# the date and the machine, to bench/RESULTS.md.
#   bench/run.sh <build dir>          (the build must have DD_BUILD_BENCH=ON)
#
# Absolute times drift on shared machines, so every figure that has a peer is taken in alternated
# runs and reported as medians with their ratio. Sizes are chosen so that the whole run takes
# about sixteen minutes on two cores; where an item is scaled, its row says so. Item 8, the
# capture path against a source with a microphone's 10 ms periods on PulseAudio and on PipeWire,
# is bench/mic.sh, which also runs alone.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
bin=$build/bench
for tool in bench_record bench_ramp_feed bench_ramp_check bench_wav_seconds bench_mapped \
    bench_play_latency bench_rusage bench_synced bench_qt_minimal; do
    if [ ! -x "$bin/$tool" ]; then
        echo "bench: $bin/$tool is missing: configure with -DDD_BUILD_BENCH=ON and build bench_all" >&2
        exit 1
    fi
done
for program in parecord xdotool pactl; do
    command -v "$program" >/dev/null || { echo "bench: $program is missing (make test sets it up)" >&2; exit 1; }
done

DD_LAB=${DD_LAB:-$build/tests/lab/ddlab}
# shellcheck source=../tests/lab/lab.sh
source "$source_dir/tests/lab/lab.sh"
lab_start --ramp || exit 1
# On the build's disk, so that the stop and cp of item 4 write to the same disk.
work=$(mktemp -d "$build/bench-run.XXXXXX")
app_pid=""
side_pids=()
finish() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    for pid in "${side_pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
    lab_stop
}
trap finish EXIT
started=$(date +%s)

# shellcheck source=lib.sh
source "$source_dir/bench/lib.sh"

echo "| # | measure | recorder | peer | ratio | goal | met |"
echo "|---|---|---|---|---|---|---|"

# ---- 1. Capture cost: 60 s of the tone, recorder against parecord, alternated 3 times -------

# The recorder forces its spool to the device once a second, so that a power cut loses a second
# at most; parecord never does. The same parecord with its file synced once a second by a
# helper (bench_synced) shows what that durability costs on this disk, apart from the rest.
# The recorder's take ends as the application's stop begins, by renaming the spool: the copy of
# the working file is the stop's cost, measured in item 4, not capture's.
capture_seconds=${BENCH_CAPTURE_SECONDS:-60} # shorter only for a quick look
# Filled through the name references of capture_runs (rss too, for every peer).
# shellcheck disable=SC2034
rec_cpu=() rec_wake=() rec_rss=() par_cpu=() par_wake=() par_rss=() syn_cpu=() syn_wake=() syn_rss=()
capture_recorder() {
    rm -f "$work"/c.*
    "$bin/bench_rusage" --interrupt-after "$capture_seconds" -- "$bin/bench_record" \
        --spool "$work/c.part" --save-by-move "$work/c.wav" --until-signal >"$work/c.usage" \
        2>"$work/c.err"
    local audio
    audio=$("$bin/bench_wav_seconds" "$work/c.wav") || { cat "$work/c.err" >&2; return 1; }
    rec_cpu+=("$(calc "($(kv "$work/c.usage" user_s) + $(kv "$work/c.usage" sys_s)) / ($audio / 60)")")
    rec_wake+=("$(calc "$(kv "$work/c.usage" vcs) / $(kv "$work/c.usage" wall_s)")")
    rec_rss+=("$(kv "$work/c.usage" maxrss_kb)")
}
# The peers: parecord recording the tone into FILE, as it is ("par") or with its file synced once
# a second ("syn"). capture_peer PREFIX FILE [WRAPPER...] appends to PREFIX_cpu, PREFIX_wake
# and PREFIX_rss.
parecord_tone=(parecord --rate=44100 --channels=2 --format=s16le --file-format=wav -d tone)
capture_peer() {
    local -n cpu=$1_cpu wake=$1_wake rss=$1_rss
    local file=$2 usage=$work/$1.usage audio
    shift 2
    rm -f "$file" "$usage"
    "$bin/bench_rusage" --interrupt-after "$capture_seconds" -- "$@" "${parecord_tone[@]}" "$file" \
        >"$usage" 2>&1
    audio=$("$bin/bench_wav_seconds" "$file") || return 1
    cpu+=("$(calc "($(kv "$usage" user_s) + $(kv "$usage" sys_s)) / ($audio / 60)")")
    wake+=("$(calc "$(kv "$usage" vcs) / $(kv "$usage" wall_s)")")
    rss+=("$(kv "$usage" maxrss_kb)")
}
capture_parecord() { capture_peer par "$work/p.wav"; }
capture_synced() { capture_peer syn "$work/s.wav" "$bin/bench_synced" "$work/s.wav" --; }
pactl set-default-source tone
for round in 1 2 3; do
    note "1. capture cost, round $round of 3 (3 x $capture_seconds s)"
    if [ $((round % 2)) -eq 1 ]; then
        capture_recorder && capture_parecord && capture_synced
    else
        capture_synced && capture_parecord && capture_recorder
    fi
done
m_rec=$(median "${rec_cpu[@]}") m_par=$(median "${par_cpu[@]}")
row 1 "CPU s per minute of audio (60 s of tone, x3)" "$(fmt "$m_rec" 4)" "parecord $(fmt "$m_par" 4)" \
    "$(fmt "$(calc "$m_rec / $m_par")" 2)" "<= 1" "$(verdict "$m_rec <= $m_par")"
m_syn=$(median "${syn_cpu[@]}")
row 1 "the same against parecord with its file synced once a second" "$(fmt "$m_rec" 4)" \
    "synced $(fmt "$m_syn" 4)" "$(fmt "$(calc "$m_rec / $m_syn")" 2)" "-" "-"
m_rec=$(median "${rec_wake[@]}") m_par=$(median "${par_wake[@]}")
row 1 "wake-ups/s while capturing" "$(fmt "$m_rec" 2)" "parecord $(fmt "$m_par" 2)" \
    "$(fmt "$(calc "$m_rec / $m_par")" 2)" "<= 1" "$(verdict "$m_rec <= $m_par")"
m_syn=$(median "${syn_wake[@]}")
row 1 "the same against parecord with its file synced once a second" "$(fmt "$m_rec" 2)" \
    "synced $(fmt "$m_syn" 2)" "$(fmt "$(calc "$m_rec / $m_syn")" 2)" "-" "-"
m_rec=$(median "${rec_rss[@]}") m_par=$(median "${par_rss[@]}")
row 1 "peak RSS MiB" "$(fmt "$(calc "$m_rec / 1024")" 2)" "parecord $(fmt "$(calc "$m_par / 1024")" 2)" \
    "$(awk -v d="$(calc "($m_rec - $m_par) / 1024")" 'BEGIN { printf "%+.2f MiB", d }')" "<= +2 MiB" \
    "$(verdict "$m_rec - $m_par <= 2048")"

# ---- 2. Fidelity at speed: 30 minutes of ramp through the pipe source ----------------------

# The pipe source hands on what it reads at once, and what a client cannot take in time the
# server drops; so the ramp is paced, at doubling speeds, and each client's highest speed
# without a frame lost or doubled is what it sustains.
pactl set-default-source ramp
fifo=$DD_LAB_RAMP_FIFO
# take_at MINUTES SPEED NAME: a recorder take of MINUTES of ramp at SPEED x real time, stopped
# as the application stops (the spool renamed to the time-stamped copy, then the working file
# copied from it); the driver's report in NAME.out, the ramp's check of the working file in
# NAME.check.
take_at() {
    local frames=$(($1 * 60 * 44100)) name=$work/$3
    rm -f "$name".*
    "$bin/bench_record" --spool "$name.part" --save-by-move "$name.stamped.wav" --save "$name.wav" \
        --until-signal >"$name.out" 2>"$name.err" &
    local pid=$!
    wait_for_stream 1 || { kill "$pid"; return 1; }
    "$bin/bench_ramp_feed" "$fifo" "$frames" "$2" >"$name.feed" 2>>"$name.err"
    # A take recorded in real time has its spool on the device up to its last second when the
    # stop comes. After a burst at speed the writer makes up the syncs it put off within a
    # second or two: the stop measured is then that of a real take, not of the burst.
    sleep 2.5
    kill -USR1 "$pid"
    wait "$pid"
    local status=$?
    "$bin/bench_ramp_check" "$name.wav" "$frames" >"$name.check" 2>>"$name.err"
    [ "$status" = 0 ] || { note "the recorder failed: $(tr '\n' ' ' <"$name.err")"; return 1; }
}
# parecord_at MINUTES SPEED: the same through parecord; the check in $work/pr.check.
parecord_at() {
    local frames=$(($1 * 60 * 44100))
    rm -f "$work"/pr.*
    parecord --rate=44100 --channels=2 --format=s16le --file-format=wav -d ramp "$work/pr.wav" &
    local pid=$!
    wait_for_stream 1 || { kill "$pid"; return 1; }
    "$bin/bench_ramp_feed" "$fifo" "$frames" "$2" >/dev/null 2>&1
    sleep 0.3
    # Its memory at the end of the take, as the driver reports the recorder's.
    sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/peak_kb=\1/p; s/^RssAnon:[[:space:]]*\([0-9]*\).*/anon_kb=\1/p' \
        "/proc/$pid/status" >"$work/pr.mem"
    kill -INT "$pid"
    wait "$pid"
    "$bin/bench_ramp_check" "$work/pr.wav" "$frames" >"$work/pr.check" 2>/dev/null
}
lossless() { [ "$(kv "$1" missing)" = 0 ] && [ "$(kv "$1" doubled)" = 0 ] && [ "$(kv "$1" damaged)" = 0 ]; }
counts() { echo "$(kv "$1" missing), $(kv "$1" doubled)"; }
# From fast to slow, until each client has run one speed without a loss (or 50x, the slowest
# tried: a 30-minute ramp then takes 36 s).
rec_best=0 par_best=0 rec_counts="" par_counts=""
for speed in 3200 1600 800 400 200 100 50; do
    note "2. 30 min of ramp at ${speed}x real time"
    if [ "$rec_best" = 0 ]; then
        take_at 30 "$speed" ramp
        rec_counts="$(counts "$work/ramp.check") at ${speed}x"
        lossless "$work/ramp.check" && rec_best=$speed
    fi
    if [ "$par_best" = 0 ]; then
        parecord_at 30 "$speed"
        par_counts="$(counts "$work/pr.check") at ${speed}x"
        lossless "$work/pr.check" && par_best=$speed
    fi
    [ "$rec_best" != 0 ] && [ "$par_best" != 0 ] && break
done
row 2 "30 min of ramp through the pipe source: frames missing, doubled" "$rec_counts" \
    "parecord $par_counts" "-" "0, 0" "$(verdict "$rec_best > 0")"
row 2 "highest speed without a frame lost, x real time (tried 3200x down to 50x)" \
    "$( [ "$rec_best" -gt 0 ] && echo "${rec_best}x" || echo "below 50x")" \
    "parecord $( [ "$par_best" -gt 0 ] && echo "${par_best}x" || echo "below 50x")" \
    "$( [ "$rec_best" -gt 0 ] && [ "$par_best" -gt 0 ] && fmt "$(calc "$rec_best / $par_best")" 2 || echo -)" \
    "-" "-"

# ---- 3 and 4. Memory growth, and the stop of a 60-minute take against cp -------------------

# At the highest speed the recorder sustained, up to 400x (60 minutes in 9 s); at 200x when it
# sustained less, so the run stays short, and then the rows tell what was lost.
speed=$(( rec_best > 400 ? 400 : (rec_best < 200 ? 200 : rec_best) ))
note "3. a 1-minute take at ${speed}x, and parecord's 1 and 60 minutes"
take_at 1 "$speed" one
rss_one=$(kv "$work/one.out" capture_peak_rss_kb) anon_one=$(kv "$work/one.out" capture_rss_anon_kb)
parecord_at 1 "$speed"
par_rss_one=$(kv "$work/pr.mem" peak_kb) par_anon_one=$(kv "$work/pr.mem" anon_kb)
parecord_at 60 "$speed"
par_rss_hour=$(kv "$work/pr.mem" peak_kb) par_anon_hour=$(kv "$work/pr.mem" anon_kb)
stop_ms=() cp_ms=() cp_sync_ms=() extra=() cp_extra=() rss_hour="" anon_hour="" hour_counts=""
spool_mib=""
for round in 1 2 3; do
    note "3/4. a 60-minute take at ${speed}x, round $round of 3, then its stop against cp"
    rm -f "$work"/copy.wav
    # Each stop and each cp starts with nothing of the last one waiting to be written.
    sync
    take_at 60 "$speed" hour || continue
    stop_ms+=("$(kv "$work/hour.out" stop_and_save_ms)")
    extra+=("$(kv "$work/hour.out" extra_disk_bytes)")
    [ -z "$rss_hour" ] && rss_hour=$(kv "$work/hour.out" capture_peak_rss_kb) &&
        anon_hour=$(kv "$work/hour.out" capture_rss_anon_kb)
    [ -z "$spool_mib" ] && spool_mib=$(fmt "$(calc "$(kv "$work/hour.out" spool_disk_bytes) / 1048576")" 0)
    lossless "$work/hour.check" || hour_counts="$(counts "$work/hour.check")"
    sync
    # cp of the same bytes to the same disk: one copy of the take; and the time until it is
    # on the device, which the recorder waits for before it gives a file a recording's name.
    t0=$(date +%s%N)
    cp "$work/hour.wav" "$work/copy.wav"
    t1=$(date +%s%N)
    sync "$work/copy.wav"
    t2=$(date +%s%N)
    cp_ms+=("$(calc "($t1 - $t0) / 1000000")")
    cp_sync_ms+=("$(calc "($t2 - $t0) / 1000000")")
    cp_extra+=("$(($(stat -c %b "$work/copy.wav") * 512))")
done
if [ ${#stop_ms[@]} -eq 0 ]; then
    row 3 "60-minute takes" "the recorder failed" "-" "-" "-" NO
else
    growth() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f / %.2f (%+.2f)", a / 1024, b / 1024, (b - a) / 1024 }'; }
    row 3 "peak RSS after 1 min / 60 min of audio, MiB (at ${speed}x)" \
        "$(growth "$rss_one" "$rss_hour")" "parecord $(growth "$par_rss_one" "$par_rss_hour")" "-" \
        "-" "-"
    # Peak RSS also counts the pages of the sound server's shared memory pool the process has
    # read from, which a long take at speed walks through; its own memory is RssAnon.
    row 3 "own memory (RssAnon) after 1 min / 60 min, MiB" "$(growth "$anon_one" "$anon_hour")" \
        "parecord $(growth "$par_anon_one" "$par_anon_hour")" "-" "< +1 MiB" \
        "$(verdict "$anon_hour - $anon_one < 1024")"
    m_stop=$(median "${stop_ms[@]}") m_cp=$(median "${cp_ms[@]}")
    row 4 "stop of a 60-min take ($spool_mib MiB spooled), both files written, ms (x3)" \
        "$(fmt "$m_stop" 0)" "cp $(fmt "$m_cp" 0)" "$(fmt "$(calc "$m_stop / $m_cp")" 2)" "<= 1.1" \
        "$(verdict "$m_stop <= 1.1 * $m_cp")"
    m_cps=$(median "${cp_sync_ms[@]}")
    row 4 "the same against cp and a sync of the copy" "$(fmt "$m_stop" 0)" \
        "cp+sync $(fmt "$m_cps" 0)" "$(fmt "$(calc "$m_stop / $m_cps")" 2)" "-" "-"
    m_extra=$(median "${extra[@]}") m_cpx=$(median "${cp_extra[@]}")
    row 4 "extra disk space the stop needed, MiB" "$(fmt "$(calc "$m_extra / 1048576")" 0)" \
        "cp $(fmt "$(calc "$m_cpx / 1048576")" 0)" "$(fmt "$(calc "$m_extra / $m_cpx")" 2)" "-" "-"
    [ -n "$hour_counts" ] && row 3 "60-min takes at ${speed}x: frames missing, doubled" \
        "$hour_counts" "-" "-" "0, 0" NO
fi
[ -f "$work/hour.wav" ] && mv "$work/hour.wav" "$work/hour-take.wav"
rm -f "$work"/hour.* "$work"/copy.wav "$work"/ramp.* "$work"/pr.* "$work"/one.*
pactl set-default-source tone

# ---- 5. Start-up: exec to the window mapped, against a minimal Qt 6 window program --------

rundir=$work/run
mkdir -p "$rundir"
cp "$build/dongdong-recorder" "$rundir/"
startup_rec=() startup_min=() startup_text=()
note "5. start-up, 7 alternated runs each (the first of each left out as a warm-up)"
for run in 0 1 2 3 4 5 6 7; do
    a=$("$bin/bench_mapped" 咚咚鸟 -- "$rundir/dongdong-recorder" | sed -n 's/^mapped_ms=//p')
    b=$("$bin/bench_mapped" "bench minimal window" -- "$bin/bench_qt_minimal" | sed -n 's/^mapped_ms=//p')
    c=$("$bin/bench_mapped" "bench minimal window" -- "$bin/bench_qt_minimal" --captions |
        sed -n 's/^mapped_ms=//p')
    if [ "$run" -gt 0 ]; then
        startup_rec+=("$a") startup_min+=("$b") startup_text+=("$c")
    fi
done
m_rec=$(median "${startup_rec[@]}") m_min=$(median "${startup_min[@]}") m_text=$(median "${startup_text[@]}")
row 5 "start-up, exec to window mapped, ms (x7)" "$(fmt "$m_rec" 1)" "minimal Qt $(fmt "$m_min" 1)" \
    "$(fmt "$(calc "$m_rec / $m_min")" 2)" "<= 1.2" "$(verdict "$m_rec <= 1.2 * $m_min")"
row 5 "the same against a minimal Qt window with the recorder's three captions" "$(fmt "$m_rec" 1)" \
    "captions $(fmt "$m_text" 1)" "$(fmt "$(calc "$m_rec / $m_text")" 2)" "-" "-"

# ---- 6. Wake-ups of the whole program: idle, and recording against parecord ---------------

note "6. wake-ups of the whole program: 10 s idle, 20 s recording beside parecord"
"$bin/bench_mapped" 咚咚鸟 --keep -- "$rundir/dongdong-recorder" >"$work/app.out"
app_pid=$(kv "$work/app.out" pid)
win=$(kv "$work/app.out" window)
sleep 1
w0=$(wakeups "$app_pid"); sleep 10; w1=$(wakeups "$app_pid")
idle=$(calc "($w1 - $w0) / 10")
row 6 "wake-ups/s, window idle (10 s)" "$(fmt "$idle" 2)" "-" "-" "< 1" "$(verdict "$idle < 1")"
lab_click "$win" 录音按钮 # 录音
wait_for_stream 1
"${parecord_tone[@]}" "$work/side.wav" &
side_pids+=($!)
"$bin/bench_synced" "$work/synced.wav" -- "${parecord_tone[@]}" "$work/synced.wav" &
side_pids+=($!)
wait_for_stream 3
synced_child=$(pgrep -P "${side_pids[1]}")
sleep 2
synced_wakeups() { echo $(($(wakeups "${side_pids[1]}") + $(wakeups "$synced_child"))); }
a0=$(wakeups "$app_pid") p0=$(wakeups "${side_pids[0]}") s0=$(synced_wakeups)
sleep 20
a1=$(wakeups "$app_pid") p1=$(wakeups "${side_pids[0]}") s1=$(synced_wakeups)
kill -INT "${side_pids[@]}"; wait "${side_pids[@]}"; side_pids=()
rec_rate=$(calc "($a1 - $a0) / 20") par_rate=$(calc "($p1 - $p0) / 20")
syn_rate=$(calc "($s1 - $s0) / 20")
row 6 "wake-ups/s, whole program recording (20 s, parecord beside it)" "$(fmt "$rec_rate" 2)" \
    "parecord $(fmt "$par_rate" 2)" "$(fmt "$(calc "$rec_rate / $par_rate")" 2)" "<= 1" \
    "$(verdict "$rec_rate <= $par_rate")"
row 6 "the same against parecord with its file synced once a second, beside it too" \
    "$(fmt "$rec_rate" 2)" "synced $(fmt "$syn_rate" 2)" "$(fmt "$(calc "$rec_rate / $syn_rate")" 2)" \
    "-" "-"
lab_click "$win" 优化配置按钮 # 停止: the working file now names the last recording
lab_wait_title "$win" "$(lab_text stopped)" >/dev/null
# The title comes before the working file is saved; the save renames it into place when done.
for i in $(seq 100); do [ -f "$rundir/录音.wav" ] && break; sleep 0.1; done

# ---- 7. Playback start: click to the first sample at the null sink --------------------------

# First the working file the stop above wrote (about 20 s), then the 60-minute take put in its
# place. The file's pages are dropped from the cache before each click, so every start reads it
# from the disk.
play_runs() { # the median latency of five clicks, in ms
    local out=$work/play.out run
    sync "$rundir/录音.wav"
    : >"$out"
    for run in 1 2 3 4 5; do
        dd if="$rundir/录音.wav" iflag=nocache count=0 status=none
        # shellcheck disable=SC2046 # the two points are two words each
        "$bin/bench_play_latency" "$win" $(lab_point 回放按钮) $(lab_point 优化配置按钮) 1 >>"$out" ||
            return 1
    done
    # shellcheck disable=SC2046 # one number a word
    median $(sed -n 's/^latency_ms=//p' "$out")
}
note "7. playback start of the working file as recorded and of a 60-minute one, 5 clicks each"
short_seconds=$("$bin/bench_wav_seconds" "$rundir/录音.wav")
short_latency=$(play_runs)
if [ -f "$work/hour-take.wav" ]; then
    mv "$work/hour-take.wav" "$rundir/录音.wav"
    long_minutes=$(fmt "$(calc "$("$bin/bench_wav_seconds" "$rundir/录音.wav") / 60")" 0)
    hour_latency=$(play_runs)
    row 7 "playback start, click to first sample at the sink, ms (x5, cold cache)" \
        "$long_minutes min: $(fmt "$hour_latency" 1)" "$(fmt "$short_seconds" 0) s: $(fmt "$short_latency" 1)" \
        "$(fmt "$(calc "$hour_latency / $short_latency")" 2)" "< 100 ms" \
        "$(verdict "$hour_latency < 100")"
else
    row 7 "playback start, click to first sample at the sink, ms (x5, cold cache)" \
        "no long take to play" "$(fmt "$short_seconds" 0) s: $(fmt "$short_latency" 1)" "-" \
        "< 100 ms" NO
fi
kill "$app_pid" 2>/dev/null
for i in $(seq 50); do [ -d "/proc/$app_pid" ] || break; sleep 0.1; done
app_pid=""

# ---- 8. A microphone's pace: 10 ms periods at real time, on both servers ------------------

# bench/mic.sh starts servers of its own, one kind after the other; its rows join this table.
note "8. the capture path against a source with 10 ms periods (bench/mic.sh)"
while IFS= read -r line; do
    case $line in
    "| 8 |"*) rows+=("$line") && echo "$line" ;;
    esac
done < <(BENCH_MIC_RECORD=0 DD_LAB=$DD_LAB bash "$source_dir/bench/mic.sh" "$build")

# ---- the record ------------------------------------------------------------------------------

record_rows "$source_dir" "$started"
