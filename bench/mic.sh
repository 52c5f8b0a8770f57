#!/usr/bin/env bash
# The capture path against a source that hands audio over as a microphone does: 10 ms periods at
# real time (the lab's paced tone), on PulseAudio and on PipeWire. The recorder against parecord
# and pw-record at their defaults, and configured to the recorder's guarantee: about 100 ms of
# latency, the file synced to the device once a second. Prints rows numbered 8; run alone, it
# appends them to bench/RESULTS.md as run.sh does (BENCH_MIC_RECORD=0 leaves that to run.sh).
#   bench/mic.sh <build dir>
#
# The floor: a process that may lose at most L seconds of audio when it is killed must take its
# audio from the server at least 1/L times a second, and sync its file once a second; with the
# recorder's L = 0.25 s that is 4 + 1 wake-ups a second. Each server's first row sets the recorder
# against it.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
bin=$build/bench
for tool in bench_record bench_rusage bench_synced bench_wav_seconds; do
    if [ ! -x "$bin/$tool" ]; then
        echo "bench: $bin/$tool is missing: configure with -DDD_BUILD_BENCH=ON and build bench_all" >&2
        exit 1
    fi
done
for program in parecord pw-record pactl; do
    command -v "$program" >/dev/null || { echo "bench: $program is missing (make test sets it up)" >&2; exit 1; }
done

DD_LAB=${DD_LAB:-$build/tests/lab/ddlab}
# shellcheck source=../tests/lab/lab.sh
source "$source_dir/tests/lab/lab.sh"
# shellcheck source=lib.sh
source "$source_dir/bench/lib.sh"
work=$(mktemp -d "$build/bench-mic.XXXXXX")
finish() {
    rm -rf "$work"
    lab_stop
}
started=$(date +%s)

# Seconds of capture each take is measured over, after its stream has run a second.
seconds=${BENCH_MIC_SECONDS:-12}
rounds=${BENCH_MIC_ROUNDS:-3} # fewer only for a quick look
loss_bound=0.25
floor=$(calc "1 / $loss_bound + 1")

# take PREFIX FILE COMMAND...: one take through COMMAND, which records into FILE until SIGINT.
# Its wake-ups (voluntary context switches of all its threads, and of its children's: the
# recording program bench_synced runs) are counted over $seconds once its stream runs; its CPU
# time, from start to end, per minute of the audio in FILE. Appends to PREFIX_wake and
# PREFIX_cpu.
take() {
    local -n wake=$1_wake cpu=$1_cpu
    local name=$1 file=$2 usage=$work/$1.usage err=$work/$1.err
    shift 2
    rm -f "$file" "$usage"
    "$bin/bench_rusage" -- "$@" >"$usage" 2>"$err" &
    local meter=$! client="" pids w0 w1 t0 t1 audio
    for _ in $(seq 100); do
        client=$(pgrep -P "$meter") && break
        sleep 0.02
    done
    if [ -z "$client" ] || ! wait_for_stream 1; then
        [ -n "$client" ] && kill -INT "$client"
        wait "$meter"
        note "$name did not record: $(tr '\n' ' ' <"$err")"
        return 1
    fi
    sleep 1
    # shellcheck disable=SC2207 # pids are words
    pids=("$client" $(pgrep -P "$client"))
    t0=$(date +%s%N) w0=$(wakeups "${pids[@]}")
    sleep "$seconds"
    t1=$(date +%s%N) w1=$(wakeups "${pids[@]}")
    kill -INT "$client"
    wait "$meter"
    # Its stream gone before the next take starts, so that wait_for_stream sees the next one.
    for _ in $(seq 100); do
        [ "$(pactl list short source-outputs | grep -c .)" = 0 ] && break
        sleep 0.05
    done
    audio=$("$bin/bench_wav_seconds" "$file") || { note "$name wrote no WAV: $(tr '\n' ' ' <"$err")"; return 1; }
    wake+=("$(calc "($w1 - $w0) / (($t1 - $t0) / 1e9)")")
    cpu+=("$(calc "($(kv "$usage" user_s) + $(kv "$usage" sys_s)) / ($audio / 60)")")
}

# The clients, each recording the tone as 44100 Hz 16-bit stereo WAV into its own file.
record=("$bin/bench_record" --spool "$work/rec.part" --save-by-move "$work/rec.wav" --until-signal)
parecord=(parecord --rate=44100 --channels=2 --format=s16le --file-format=wav -d tone)
pwrecord=(pw-record --rate=44100 --channels=2 --format=s16 --target=tone)
run_client() {
    case $1 in
    rec) take rec "$work/rec.wav" "${record[@]}" ;;
    par) take par "$work/par.wav" "${parecord[@]}" "$work/par.wav" ;;
    # Asked for 100 ms fragments, and its file synced once a second, as the recorder's spool is.
    parg) take parg "$work/parg.wav" "$bin/bench_synced" "$work/parg.wav" -- "${parecord[@]}" \
        --latency-msec=100 "$work/parg.wav" ;;
    pw) take pw "$work/pw.wav" "${pwrecord[@]}" "$work/pw.wav" ;;
    pwg) take pwg "$work/pwg.wav" "$bin/bench_synced" "$work/pwg.wav" -- "${pwrecord[@]}" \
        --latency=100ms "$work/pwg.wav" ;;
    esac
}
name_of() {
    case $1 in
    par) echo "parecord" ;;
    parg) echo "parecord 100 ms, synced" ;;
    pw) echo "pw-record" ;;
    pwg) echo "pw-record 100 ms, synced" ;;
    esac
}

# bench_server KIND LABEL PEERS...: the rows of one server; the peers marked with a + are the
# ones of the recorder's guarantee, which carry the goal.
bench_server() {
    local kind=$1 label=$2 clients=(rec) peer round order=() i
    shift 2
    for peer in "$@"; do clients+=("${peer#+}"); done
    if ! lab_start --sound "$kind" --paced-tone; then
        row 8 "$label: the private server did not start" "-" "-" "-" "-" NO
        return 1
    fi
    trap finish EXIT
    # Filled through the name references of take.
    # shellcheck disable=SC2034
    rec_wake=() rec_cpu=() par_wake=() par_cpu=() parg_wake=() parg_cpu=() pw_wake=() pw_cpu=()
    # shellcheck disable=SC2034
    pwg_wake=() pwg_cpu=()
    for round in $(seq "$rounds"); do
        note "8. $label, 10 ms periods: round $round of $rounds (${#clients[@]} x $seconds s)"
        order=("${clients[@]}")
        if [ $((round % 2)) = 0 ]; then
            order=()
            for ((i = ${#clients[@]} - 1; i >= 0; i--)); do order+=("${clients[i]}"); done
        fi
        for peer in "${order[@]}"; do run_client "$peer"; done
    done
    lab_stop
    local m_rec m_peer goal met measure
    for measure in wake cpu; do
        m_rec=$(median_of "rec_$measure")
        if [ -z "$m_rec" ]; then
            row 8 "$label: the recorder did not record" "-" "-" "-" "-" NO
            return 1
        fi
        if [ "$measure" = wake ]; then
            row 8 "$label, 10 ms periods: wake-ups/s while capturing, against the floor for a loss of at most $loss_bound s (1/$loss_bound takes + 1 sync)" \
                "$(fmt "$m_rec" 1)" "floor $(fmt "$floor" 0)" "$(fmt "$(calc "$m_rec / $floor")" 2)" "-" "-"
        fi
        for peer in "$@"; do
            m_peer=$(median_of "${peer#+}_$measure")
            if [ -z "$m_peer" ]; then
                row 8 "$label: $(name_of "${peer#+}") did not record" "-" "-" "-" "-" NO
                continue
            fi
            goal="-" met="-"
            if [ "${peer:0:1}" = + ]; then
                goal="<= 1" met=$(verdict "$m_rec <= $m_peer")
            fi
            if [ "$measure" = wake ]; then
                row 8 "$label: wake-ups/s while capturing (${seconds} s x$rounds)" "$(fmt "$m_rec" 1)" \
                    "$(name_of "${peer#+}") $(fmt "$m_peer" 1)" "$(fmt "$(calc "$m_rec / $m_peer")" 2)" \
                    "$goal" "$met"
            else
                row 8 "$label: CPU s per minute of audio (x$rounds)" "$(fmt "$m_rec" 4)" \
                    "$(name_of "${peer#+}") $(fmt "$m_peer" 4)" "$(fmt "$(calc "$m_rec / $m_peer")" 2)" \
                    "$goal" "$met"
            fi
        done
    done
}
# The median of the array named $1; nothing when it is empty.
median_of() {
    local -n values=$1
    [ ${#values[@]} -gt 0 ] && median "${values[@]}"
}

echo "| # | measure | recorder | peer | ratio | goal | met |"
echo "|---|---|---|---|---|---|---|"
bench_server pulseaudio "PulseAudio $(pulseaudio --version | sed 's/^pulseaudio //')" +parg par
bench_server pipewire "PipeWire $(pipewire --version | sed -n 's/^Linked with libpipewire //p')" +parg +pwg par pw
if [ "${BENCH_MIC_RECORD:-1}" != 0 ]; then
    record_rows "$source_dir" "$started" "Item 8 alone (bench/mic.sh), each take ${seconds} s."
fi
