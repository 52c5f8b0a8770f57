#!/usr/bin/env bash
# `make run` on a machine with no display: runs the recorder on a private X server and sound
# server whose microphone is a 440 Hz tone, clicks through record, pause, continue, stop, play
# back and close, saves a screenshot and lists the recordings it made.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
# ddlab from the build being shown.
DD_LAB=${DD_LAB:-$build/tests/lab/ddlab}
# shellcheck source=../tests/lab/lab.sh
source "$(dirname "$0")/../tests/lab/lab.sh"

lab_start
echo "demo: private X server $DISPLAY and sound server $PULSE_SERVER"
cd "$build"
rm -f 录音.wav
before=$(date +%s)
./dongdong-recorder &
app=$!
win=$(lab_find_window)
[ -n "$win" ] || { echo "demo: the window did not appear" >&2; exit 1; }
echo "window: $(lab_title "$win")"

step() { # caption, control, expected title, seconds to let it run
    lab_click "$win" "$2"
    echo "clicked $1 -> $(lab_wait_title "$win" "$(lab_text "$3")")"
    sleep "$4"
}
step 录音 录音按钮 recording 2
step 暂停 录音按钮 paused 1
step 继续 录音按钮 recording 2
step 停止 优化配置按钮 stopped 0.5
step 回放录音 回放按钮 playing 1
lab_screenshot root demo/window.png
echo "screenshot: $build/demo/window.png"
echo "recordings made in $build:"
find . -maxdepth 1 -name '*.wav' -newermt "@$before" -print0 | sort -z |
    while IFS= read -r -d '' f; do echo "  $(lab_wav "$f")"; done
sleep 2
wmctrl -i -c "$win"
status=0
wait $app || status=$?
echo "closed, exit code $status; 录音.wav $( [ -e 录音.wav ] && echo kept || echo deleted)"
