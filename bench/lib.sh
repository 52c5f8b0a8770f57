# shellcheck shell=bash
# What the benchmark scripts share: reading the measuring tools' key=value output, arithmetic on
# decimals, medians, a process's wake-ups, and the rows of the results table. Sourced by
# bench/run.sh and bench/mic.sh.

# The value of key $2 in a key=value file $1.
kv() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
# Arithmetic on decimals: calc 'expression'.
calc() { awk "BEGIN { printf \"%.6g\", $1 }"; }
# Rounds $1 to $2 decimals.
fmt() { awk -v v="$1" -v d="$2" 'BEGIN { printf "%.*f", d, v }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Voluntary context switches of every thread of the processes named (the wake-ups they asked
# for), added up.
wakeups() {
    local total=0 pid task n
    for pid in "$@"; do
        for task in /proc/"$pid"/task/*; do
            n=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)
            total=$((total + ${n:-0}))
        done
    done
    echo "$total"
}
wait_for_stream() { # until the server has $1 recording streams
    for _ in $(seq 200); do
        [ "$(pactl list short source-outputs | grep -c .)" -ge "$1" ] && return 0
        sleep 0.05
    done
    echo "bench: no recording stream appeared" >&2
    return 1
}
note() { echo "bench: $*" >&2; }

rows=()
# row ITEM MEASURE RECORDER PEER RATIO GOAL MET: prints a row of the table and keeps it in rows.
row() {
    local line
    line=$(printf '| %s | %s | %s | %s | %s | %s | %s |' "$@")
    rows+=("$line")
    echo "$line"
}
verdict() { [ "$(awk "BEGIN { print ($1) ? 1 : 0 }")" = 1 ] && echo yes || echo NO; }

# record_rows SOURCE_DIR STARTED [NOTE]: appends the rows kept so far to bench/RESULTS.md under a
# heading with the date, the machine, the commit and the load, STARTED being the run's start
# (seconds since the epoch).
record_rows() {
    local elapsed=$(($(date +%s) - $2)) processor commit
    processor=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
    commit=$(git -C "$1" rev-parse --short HEAD 2>/dev/null || echo unknown)
    git -C "$1" diff --quiet HEAD 2>/dev/null || commit="$commit with local changes"
    {
        echo
        echo "## $(date '+%Y-%m-%d %H:%M %Z') - $(uname -m), $processor, $(nproc) cores"
        echo
        echo "Commit $commit; load average at the end $(cut -d' ' -f1-3 /proc/loadavg); the run took ${elapsed} s.${3:+ $3}"
        echo
        echo "| # | measure | recorder | peer | ratio | goal | met |"
        echo "|---|---|---|---|---|---|---|"
        printf '%s\n' "${rows[@]}"
    } >>"$1/bench/RESULTS.md"
    echo "bench: done in ${elapsed} s; the rows were appended to bench/RESULTS.md"
}
