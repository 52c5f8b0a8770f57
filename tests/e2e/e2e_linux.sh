#!/usr/bin/env bash
# The real executable on a private X server and sound server, driven with xdotool: the window,
# a full record / pause / continue / stop / play back / close run, a second copy in the same
# folder and two started there at the same instant, the start-failure path and the no-display
# path. A mock desktop portal on a private session bus sees the computer kept awake exactly while
# a take records. The sound server is PulseAudio, or PipeWire with DD_TEST_SOUND_SERVER=pipewire (see
# tests/lab/lab.sh).
set -uo pipefail
exe=$1
# The disk-full case mounts a small file system: in a mount namespace of the script's own, so
# the mount goes with it. Mounting needs CAP_SYS_ADMIN: root has it; anyone else gets it in a
# user namespace of the script's own, as root there.
if [ -z "${E2E_PRIVATE_MOUNTS:-}" ]; then
    namespace=(unshare --mount --propagation private)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount --propagation private)
    E2E_PRIVATE_MOUNTS=1 exec "${namespace[@]}" bash "$0" "$@"
fi
# shellcheck source=../lab/lab.sh
source "$(dirname "$0")/../lab/lab.sh"
# shellcheck source=e2e_common.sh
source "$(dirname "$0")/e2e_common.sh"

lab_start --display --window-manager --sound "${DD_TEST_SOUND_SERVER:-pulseaudio}" --portal ||
    exit 1
# How much audio the default source may hand over at once, and so ahead of the clock: PulseAudio's
# sine source fills blocks of up to two seconds; PipeWire's pipe source gives one graph cycle at a
# time, read at the graph's clock.
if [ "${DD_TEST_SOUND_SERVER:-pulseaudio}" = pipewire ]; then
    source_block_ms=100
else
    source_block_ms=2000
fi

# The program saves next to its executable, wherever it is started from; the folder's name
# holds characters outside ASCII.
rundir="$lab_dir/测试 录音机"
mkdir -p "$rundir"
cp "$exe" "$rundir/"
cd "$lab_dir" || exit 1

# --- the window and a full run ---------------------------------------------------------
"$rundir/dongdong-recorder" 2>"$lab_dir/app.err" &
app=$!
win=$(lab_find_window)
check "window appears" test -n "$win"
[ -n "$win" ] || { cat "$lab_dir/app.err" >&2; exit 1; }
check "start-up title" equal "$(lab_title "$win")" "$t_startup"
check "always on top" bash -c "xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"

# Outer size 268 x 92 with the frame the window manager reports, centred on the 1280 x 1024
# screen: left (1280-268)/2 = 506, top (1024-92)/2 = 466.
read -r fl fr ft fb < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
# The client area's absolute place and size (xdotool's geometry is off under a reparenting WM).
info=$(xwininfo -id "$win")
X=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
Y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
WIDTH=$(awk '/^ *Width:/ {print $NF}' <<<"$info")
HEIGHT=$(awk '/^ *Height:/ {print $NF}' <<<"$info")
check "outer size 268x92" equal "$((WIDTH + fl + fr))x$((HEIGHT + ft + fb))" "268x92"
check "centred" equal "$((X - fl)),$((Y - ft))" "506,466"

titles=()
click() { # control, expected title
    lab_click "$win" "$1"
    titles+=("$(lab_wait_title "$win" "$2")")
    check "title after a click on $1 is $2" equal "${titles[-1]}" "$2"
}
started=$(date +%s%N)
awake() { # what, the portal's calls so far
    check "kept awake: $1" equal "$(lab_portal_calls "$2")" "$2"
}
awake "none before a take" ""
click 录音按钮 "$t_recording"
awake "asked at record" "Inhibit"
sleep 1.5
click 录音按钮 "$t_paused"
awake "let go at pause" "Inhibit Request.Close"
sleep 0.5
click 录音按钮 "$t_recording"
awake "asked again at continue" "Inhibit Request.Close Inhibit"
sleep 1
before=$(date +%s)
click 优化配置按钮 "$t_stopped"
after=$(date +%s)
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
held="Inhibit Request.Close Inhibit Request.Close"
awake "let go at stop" "$held"

stamped=$(e2e_stamped_copy "$rundir" "$before" "$after")
w="$rundir/录音.wav"
e2e_check_recordings "$stamped" "$w"
size=$(stat -c %s "$w")
# At least 2.5 s were recorded between the clicks, and no more than the time from the first
# click to the stop (longer on a loaded machine) plus the block the source may hand over at the
# end and half a second. (Exact frame counts are the recorder tests' job.)
check "2.5 s of audio or more, no more than was there to record" \
    test "$((size - 44))" -gt $((176400 * 2)) -a \
    "$((size - 44))" -le $((176400 * (elapsed_ms + source_block_ms + 500) / 1000))
echo "  $((size - 44)) bytes of audio in a take of ${elapsed_ms} ms between the clicks"

click 回放按钮 "$t_playing"
# shellcheck disable=SC2016 # expanded by the inner shell
check "playback reaches the speaker" bash -c \
    'for i in $(seq 50); do pactl list short sink-inputs | grep -q . && exit 0; sleep 0.1; done; exit 1'

wmctrl -i -c "$win"
e2e_wait "$app"
check "exit code 0 after close" equal "$e2e_status" 0 ||
    sed 's/^/  program: /' "$lab_dir/app.err" >&2 # a sanitizer's report says why
check "working file deleted at close" test ! -e "$rundir/录音.wav"
held+=" CallerLeft"
awake "nothing asked during playback or at close" "$held"
check "time-stamped copy kept" test -f "$stamped"
check "no spool left" test ! -e "$rundir/录音.wav.part"

# start_recording <executable>: starts it, clicks 录音 and waits for the recording title; sets
# app (its pid) and win (its window).
start_recording() {
    "$1" 2>/dev/null &
    app=$!
    win=$(lab_find_window)
    lab_click "$win" 录音按钮
    lab_wait_title "$win" "$t_recording" >/dev/null
}

# --- a take under way is kept when the window closes or the process is told to end -------
for how in close TERM INT HUP; do
    rm -f "$rundir"/*.wav
    start_recording "$rundir/dongdong-recorder"
    sleep 0.5
    if [ "$how" = close ]; then wmctrl -i -c "$win"; else kill -"$how" "$app"; fi
    e2e_wait "$app"
    kept=$(find "$rundir" -name '*年*.wav' | head -n 1)
    check "$how during a recording: exit code 0" equal "$e2e_status" 0
    check "$how during a recording: the take is saved" test -n "$kept" -a -s "${kept:-/nonexistent}"
    check "$how during a recording: working file deleted" test ! -e "$rundir/录音.wav"
    held+=" Inhibit Request.Close CallerLeft"
    awake "let go when $how ends a take" "$held"
done

# --- told to end with a message box open: the box goes, and so does the program ------------
rm -f "$rundir"/*.wav
start_recording "$rundir/dongdong-recorder"
lab_click "$win" 优化配置按钮
lab_wait_title "$win" "$t_stopped" >/dev/null
printf 'not a recording' >"$rundir/录音.wav"
lab_click "$win" 回放按钮
box=$(lab_find_box)
check "TERM with a box open: the box shows" test -n "$box"
kill -TERM "$app"
e2e_wait "$app" 10
check "TERM with a box open: the program ends at once, exit code 0" equal "$e2e_status" 0

# --- a second copy in the same folder: it says so and ends; the first records on, untouched --
rm -f "$rundir"/*.wav
start_recording "$rundir/dongdong-recorder"
first=$app
first_win=$win
sleep 1
e2e_check_second_copy "$first_win" "$rundir" "$rundir/dongdong-recorder"
lab_click "$first_win" 回放按钮
check "second copy: the first plays its take back" equal \
    "$(lab_wait_title "$first_win" "$t_playing")" "$t_playing"
wmctrl -i -c "$first_win"
e2e_wait "$first"
check "second copy: the first ends normally" equal "$e2e_status" 0

# --- two copies started at the same instant in one folder: both find it writable, so neither
# goes to the music folder; the folder claim lets one run, the other says so and ends ---------
home="$lab_dir/home of two"
mkdir -p "$home"
HOME=$home XDG_CONFIG_HOME=$home/.config "$rundir/dongdong-recorder" 2>/dev/null &
one=$!
HOME=$home XDG_CONFIG_HOME=$home/.config "$rundir/dongdong-recorder" 2>/dev/null &
two=$!
box=$(lab_find_box 30)
check "two at once: one says another copy runs here" test -n "$box"
lab_answer_box "$box"
for _ in $(seq 300); do
    if ! kill -0 "$one" 2>/dev/null || ! kill -0 "$two" 2>/dev/null; then break; fi
    sleep 0.1
done
if kill -0 "$one" 2>/dev/null; then winner=$one loser=$two; else winner=$two loser=$one; fi
e2e_wait "$loser"
check "two at once: the refused one ends with 0" equal "$e2e_status" 0
win=$(lab_find_window)
check "two at once: the other runs, in one window" equal \
    "$(xdotool search --onlyvisible --name '咚咚鸟' 2>/dev/null)" "$win"
check "two at once: nothing went to the music folder" test ! -e "$home/Music/咚咚鸟录音"
wmctrl -i -c "$win"
e2e_wait "$winner"
check "two at once: the one that ran ends normally" equal "$e2e_status" 0

# --- Enter held down for 2 s: one start, however often the X server repeats the key ------
rm -f "$rundir"/*.wav
"$rundir/dongdong-recorder" 2>/dev/null &
app=$!
win=$(lab_find_window)
e2e_check_enter_held "$win"
wmctrl -i -c "$win"
e2e_wait "$app"

# --- killed mid-recording: the next start keeps what reached the disk --------------------
rm -f "$rundir"/*.wav
start_recording "$rundir/dongdong-recorder"
# Two seconds of audio are on disk by then, even from PulseAudio's sine source, which hands
# audio over in blocks of up to two seconds.
sleep 3
kill -KILL "$app"
wait "$app" 2>/dev/null
# The hold goes with the process: the portal drops what a client that left held.
for _ in $(seq 50); do
    calls=$(lab_portal_calls)
    [[ $calls == *"Inhibit CallerLeft" ]] && break
    sleep 0.1
done
check "kill -9: the hold goes with the process" equal "$(awk '{print $(NF-1), $NF}' <<<"$calls")" \
    "Inhibit CallerLeft"
spool="$rundir/录音.wav.part"
check "kill -9: the spool is on disk" test -s "$spool"
last_write=$(stat -c %Y "$spool" 2>/dev/null || echo 0)
"$rundir/dongdong-recorder" 2>/dev/null &
app=$!
win=$(lab_find_window)
recovered="$rundir/$(lab_name "$last_write")"
check "kill -9: the next start keeps it under the time of its last write" test -f "$recovered"
check "kill -9: no spool left behind" test ! -e "$spool"
if [ -f "$recovered" ]; then
    size=$(stat -c %s "$recovered")
    check "kill -9: the kept file is a whole WAV file" lab_wav_check "$recovered"
    check "kill -9: it holds at least the first two seconds" test "$((size - 44))" -ge $((176400 * 2))
    echo "  $(lab_wav "$recovered")"
fi
wmctrl -i -c "$win"
e2e_wait "$app"
check "kill -9: the next run ends normally" equal "$e2e_status" 0

# --- the disk fills up during a recording: the program stops in time and says so --------
small="$lab_dir/small disk"
mkdir -p "$small"
if check "a 24 MiB file system for the disk-full case" mount -t tmpfs -o size=24m tmpfs "$small"; then
    cp "$rundir/dongdong-recorder" "$small/" # the build this run started with
    start_recording "$small/dongdong-recorder"
    sleep 2.5
    # Something else takes the disk: what is left cannot hold the recording's files much longer.
    free_kib=$(df -k --output=avail "$small" | tail -n 1)
    fallocate -l $(((free_kib - 3 * 1024) * 1024)) "$small/filler"
    box=$(lab_find_box 15)
    check "disk full: a message box says so" test -n "$box"
    check "disk full: the recording is stopped" equal "$(lab_title "$win")" \
        "$t_stopped"
    kept=$(find "$small" -name '*年*.wav' | head -n 1)
    e2e_check_recordings "$kept" "$small/录音.wav"
    check "disk full: no spool left" test ! -e "$small/录音.wav.part"
    lab_answer_box "$box"
    wmctrl -i -c "$win"
    e2e_wait "$app"
    check "disk full: the program ends normally" equal "$e2e_status" 0
    umount -l "$small"
fi

# --- the recorder cannot start: message box, then the program ends with 0 ----------------
e2e_check_failed_start "$rundir" "$rundir/dongdong-recorder"

# --- no display: the window cannot be created ------------------------------------------
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$rundir/dongdong-recorder" \
    2>"$lab_dir/nodisplay.err" || status=$?
check "exit code -1 without a display" equal "$status" 255
check "error on stderr" test -s "$lab_dir/nodisplay.err"

e2e_finish
