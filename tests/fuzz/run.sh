#!/usr/bin/env bash
# `make fuzz`: builds the WAV reader's fuzz target with libFuzzer, ASan and UBSan, and runs it
# from the seed corpus for a bounded time (FUZZ_SECONDS, 60 by default). Any finding fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
# Findings are this run's alone: a crash file left by an earlier run must not fail this one, nor
# a fresh one hide among old ones.
rm -rf "$out/artifacts"
mkdir -p "$out/corpus" "$out/artifacts"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Wall -Wextra -Werror -I"$root" "$here/wav_reader_fuzz.cpp" \
    "$root/platform/common/wav.cpp" -o "$out/wav_reader_fuzz"
# Stack traces of a finding name functions and lines only with LLVM's symbolizer, which Debian
# installs under a versioned name.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
# New inputs go to the build's corpus; the committed seeds stay as they are. The fuzzer's own
# exit status is kept apart from the filtering of its log, which must not mask a crash.
status=0
"$out/wav_reader_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" "$out/corpus" "$here/corpus" >"$out/fuzz.log" 2>&1 ||
    status=$?
grep -E "stat::number_of_executed_units|stat::new_units_added|ERROR|SUMMARY|Done" "$out/fuzz.log" ||
    true
findings=$(find "$out/artifacts" -type f | wc -l)
corpus=$(($(find "$out/corpus" -type f | wc -l) + $(find "$here/corpus" -type f | wc -l)))
echo "fuzz: exit status $status, $findings finding(s) in $out/artifacts, corpus of $corpus inputs"
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    echo "fuzz: FAILED; the fuzzer's output:" >&2
    tail -n 60 "$out/fuzz.log" >&2
    exit 1
fi
