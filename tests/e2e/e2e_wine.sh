#!/usr/bin/env bash
# The Windows build under Wine (32-bit for the i686 release), on a private X server (with a window manager) and a private
# PulseAudio server, in one Wine prefix made for the run:
#   - the Win32 window layer's own tests (window_win32_test.exe), with real windows;
#   - the real executable, started from a folder whose name no ANSI code page holds, driven
#     with xdotool through record (by Enter), pause, continue, stop, play back and close;
#   - the end of the Windows session during a recording (the take is kept);
#   - Enter held down (one start), and a second copy started in the folder of one that
#     records (it says so and ends);
#   - the executable with no recording device (message box, exit 0) and with no display (the
#     window cannot be created, exit -1).
#   tests/e2e/e2e_wine.sh <Windows build dir>   (WINE names the loader that runs it)
set -uo pipefail
build=$(cd "$1" && pwd)
exe="$build/dongdong-recorder.exe"
window_test="$build/tests/win32/window_win32_test.exe"
# shellcheck source=../lab/lab.sh
source "$(dirname "$0")/../lab/lab.sh"
# shellcheck source=e2e_common.sh
source "$(dirname "$0")/e2e_common.sh"

e2e_need_built e2e_wine "$exe" "$window_test"

lab_start || exit 1
lab_paced_mic || exit 1
started=$SECONDS
lab_wine_start || exit 1
echo "Wine prefix made in $((SECONDS - started)) s"

# --- the window layer ------------------------------------------------------------------
began=$SECONDS
(cd "$(dirname "$window_test")" && timeout 300 "$lab_wine" "$window_test" --gtest_color=no)
check "the Win32 window tests pass ($((SECONDS - began)) s)" test $? -eq 0

# --- the executable and a full run -----------------------------------------------------
# Chinese, Latin letters with accents and a snowman: no ANSI code page (936, 1252, ...) holds
# them all, so only the wide functions get this folder right. Started from elsewhere, the
# program still saves next to itself.
rundir="$lab_dir/测试 é ü ☃"
mkdir -p "$rundir"
cp "$exe" "$rundir/"
cd "$lab_dir" || exit 1

"$lab_wine" "$rundir/dongdong-recorder.exe" 2>"$lab_dir/app.err" &
app=$!
win=$(lab_find_window)
check "window appears" test -n "$win"
[ -n "$win" ] || { cat "$lab_dir/app.err" >&2; kill "$app"; exit 1; }
check "start-up title" equal "$(lab_wait_title "$win" "$t_startup")" "$t_startup"
check "always on top" bash -c "xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
# The fixed frame as the window manager takes it from Wine: move, minimize and close, but
# neither resize nor maximize.
actions=$(xprop -id "$win" _NET_WM_ALLOWED_ACTIONS)
check "the window manager offers move, minimize and close" bash -c \
    "grep -q _NET_WM_ACTION_MOVE <<<'$actions' && grep -q _NET_WM_ACTION_MINIMIZE <<<'$actions' && grep -q _NET_WM_ACTION_CLOSE <<<'$actions'"
check "but neither resize nor maximize" bash -c \
    "! grep -qE '_NET_WM_ACTION_(RESIZE|MAXIMIZE)' <<<'$actions'"

# Tab puts the focus on the second button; Enter still clicks 录音按钮.
xdotool windowactivate --sync "$win" 2>/dev/null || true
xdotool key --delay 100 Tab Return
check "Tab, then Enter starts a recording" equal \
    "$(lab_wait_title "$win" "$t_recording")" "$t_recording"
click() { # control, expected title
    lab_click "$win" "$1"
    check "title after a click on $1 is $2" equal "$(lab_wait_title "$win" "$2")" "$2"
}
sleep 1.5
click 录音按钮 "$t_paused"
sleep 0.5
click 录音按钮 "$t_recording"
sleep 1
before=$(date +%s)
click 优化配置按钮 "$t_stopped"
after=$(date +%s)
e2e_check_recordings "$(e2e_stamped_copy "$rundir" "$before" "$after")" "$rundir/录音.wav"
# 2.5 s were recorded between the clicks, a little more with the time the clicks take. Wine's
# capture starts a little after the device does; still, well over a second must come through.
data=$(($(stat -c %s "$rundir/录音.wav") - 44))
check "about 2.5 s recorded" test "${data:-0}" -gt 176400 -a "${data:-0}" -lt $((176400 * 5))

# Esc does not close the window.
xdotool key Escape
sleep 0.5
check "Esc leaves the window open" equal "$(lab_title "$win")" \
    "$t_stopped"

# A press on the label drags the window as its title bar would.
place() { xwininfo -id "$win" | awk '/Absolute upper-left [XY]/ {printf "%s ", $NF}'; }
read -r x0 y0 < <(place)
xdotool mousemove --window "$win" 70 48 mousedown 1
for _ in 1 2 3 4; do
    xdotool mousemove_relative -- 10 -5
    sleep 0.05
done
xdotool mouseup 1

for _ in $(seq 50); do
    read -r x1 y1 < <(place)
    [ "$x1,$y1" = "$((x0 + 40)),$((y0 - 20))" ] && break
    sleep 0.1
done
check "dragging the label moves the window by the drag" equal "$x1,$y1" "$((x0 + 40)),$((y0 - 20))"

click 回放按钮 "$t_playing"
speaker=$(pactl list short sinks | awk '$2 == "speaker" {print $1}')
check "playback reaches the speaker" bash -c "for i in \$(seq 50); do
    pactl list short sink-inputs | awk '\$2 == \"$speaker\"' | grep -q . && exit 0; sleep 0.1; done; exit 1"

wmctrl -i -c "$win"
e2e_wait "$app"
check "exit code 0 after close" equal "$e2e_status" 0
check "working file deleted at close" test ! -e "$rundir/录音.wav"
check "time-stamped copy kept" test -n "$(e2e_stamped_copy "$rundir" "$before" "$after")"
check "no spool left" test ! -e "$rundir/录音.wav.part"
if [ "$failures" -ne 0 ]; then
    echo "--- the program's stderr:" >&2
    cat "$lab_dir/app.err" >&2
fi

# --- the Windows session ends during a recording: the take is kept, as on a close -------
# wineboot --end-session does what Windows does at a log-off: WM_QUERYENDSESSION, then
# WM_ENDSESSION, then it ends any process still there once that returns.
rm -f "$rundir"/*.wav
"$lab_wine" "$rundir/dongdong-recorder.exe" 2>"$lab_dir/session.err" &
app=$!
win=$(lab_find_window)
lab_click "$win" 录音按钮
check "a recording runs before the session ends" equal \
    "$(lab_wait_title "$win" "$t_recording")" "$t_recording"
sleep 2
before=$(date +%s)
timeout 60 "$lab_wine" wineboot --end-session
check "wineboot ends the session" test $? -eq 0
after=$(date +%s)
e2e_wait "$app"
check "session end: exit code 0" equal "$e2e_status" 0
kept=$(e2e_stamped_copy "$rundir" "$((before - 1))" "$after")
check "session end: the take is saved under the time" test -n "$kept"
if [ -n "$kept" ]; then
    size=$(stat -c %s "$kept")
    check "session end: the saved take is a complete WAV" lab_wav_check "$kept"
    # Two seconds were recorded; well over one must be in the file.
    check "session end: the saved take holds the audio" test "$((size - 44))" -gt 176400
fi
check "session end: working file deleted" test ! -e "$rundir/录音.wav"
check "session end: no spool left for the next start to recover" test ! -e "$rundir/录音.wav.part"
[ "$failures" -eq 0 ] || cat "$lab_dir/session.err" >&2

# --- Enter held down for 2 s: one start, however often the key repeats --------------------
rm -f "$rundir"/*.wav
"$lab_wine" "$rundir/dongdong-recorder.exe" 2>/dev/null &
app=$!
win=$(lab_find_window)
lab_wait_title "$win" "$t_startup" >/dev/null
e2e_check_enter_held "$win"
wmctrl -i -c "$win"
e2e_wait "$app"

# --- a second copy in the same folder: it says so and ends; the first records on, untouched --
rm -f "$rundir"/*.wav
"$lab_wine" "$rundir/dongdong-recorder.exe" 2>"$lab_dir/first.err" &
first=$!
first_win=$(lab_find_window)
lab_click "$first_win" 录音按钮
check "second copy: the first records" equal \
    "$(lab_wait_title "$first_win" "$t_recording")" "$t_recording"
e2e_check_second_copy "$first_win" "$rundir" "$lab_wine" "$rundir/dongdong-recorder.exe"
wmctrl -i -c "$first_win"
e2e_wait "$first"
check "second copy: the first ends normally" equal "$e2e_status" 0
[ "$failures" -eq 0 ] || cat "$lab_dir/first.err" >&2

# --- no sound device: the message box, then the program ends with 0 --------------------
# Without its sound server Wine finds no recording device.
e2e_check_failed_start "$rundir" "$lab_wine" "$rundir/dongdong-recorder.exe"

# --- no display: the window cannot be created ------------------------------------------
env -u DISPLAY "$lab_wine" "$rundir/dongdong-recorder.exe" 2>"$lab_dir/nodisplay.err" &
e2e_wait $!
check "exit code -1 without a display" equal "$e2e_status" 255
check "the reason on stderr" grep -q "dongdong-recorder: the window cannot be created" \
    "$lab_dir/nodisplay.err"

echo "Wine part took $((SECONDS - started)) s"
e2e_finish
