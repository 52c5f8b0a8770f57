# shellcheck shell=bash
# The test lab for scripts: source it, then call lab_start. Every piece is ddlab's (the lab's
# command line, tests/lab/ddlab.cpp), whose code the C++ tests share; what is left here is how
# a script calls it. xdotool presses keys and clicks, as a user would.
#
#   lab_start [ddlab serve options]   private servers (by default an X server with openbox and
#                                     the sound server DD_TEST_SOUND_SERVER names, PulseAudio
#                                     unless it says pipewire); lab_stop runs on exit
#   lab_wine_start                    a fresh Wine prefix (WINEPREFIX) and its wineserver
#   lab_kill_sound / lab_restart_sound  the sound server killed as a crash would, and back
#   lab_freeze_sound / lab_thaw_sound   the sound server stopped where it is (it hangs), and on
#   lab_paced_mic                     a microphone that hands audio over at a device's pace
#   lab_find_window / lab_find_box    the recorder's window, its message box (ids)
#   lab_title W / lab_wait_title W TITLE / lab_click W CONTROL / lab_answer_box BOX
#   lab_text KEY / lab_name EPOCH / lab_wav FILE... / lab_wav_check FILE
#
# ddlab is found through DD_LAB (CTest sets it), else in build/tests/lab of the source tree.
# The servers run with a UTF-8 locale and so does the caller once they serve, whatever locale
# it came with.

lab_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
lab_ddlab=${DD_LAB:-$lab_root/build/tests/lab/ddlab}
lab_dir=""
lab_serve=""
lab_pids=()

lab_require() {
    if [ ! -x "$lab_ddlab" ]; then
        echo "lab: no ddlab at $lab_ddlab (build the target ddlab, or set DD_LAB)" >&2
        return 1
    fi
}

# shellcheck disable=SC2120 # the options are optional
lab_start() {
    lab_require || return 1
    local args=("$@")
    if [ ${#args[@]} -eq 0 ] || [ "${args[0]}" = --ramp ]; then
        args=(--display --window-manager --sound "${DD_TEST_SOUND_SERVER:-pulseaudio}" "${args[@]}")
    fi
    lab_dir=$(mktemp -d "${TMPDIR:-/tmp}/dd-lab-XXXXXX")
    trap lab_stop EXIT
    "$lab_ddlab" serve "${args[@]}" --env "$lab_dir/env" >"$lab_dir/serve.log" 2>&1 &
    lab_serve=$!
    local i
    for i in $(seq 600); do
        [ -f "$lab_dir/env" ] && break
        kill -0 "$lab_serve" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -f "$lab_dir/env" ]; then
        echo "lab: the private servers did not start ($i tenths of a second):" >&2
        cat "$lab_dir/serve.log" >&2
        return 1
    fi
    # shellcheck source=/dev/null
    source "$lab_dir/env"
}

# The sound server stopped where it is (SIGSTOP), as a server that hangs, and let go on; each
# returns once it is done.
lab_freeze_sound() { lab_signal_sound RTMIN present; }
lab_thaw_sound() { lab_signal_sound RTMIN+1 absent; }
# lab_signal_sound SIGNAL present|absent: signals ddlab, then waits for its mark to be so.
lab_signal_sound() {
    kill -"$1" "$lab_serve"
    local i now
    for i in $(seq 100); do
        now=absent
        [ -e "$lab_dir/env.frozen" ] && now=present
        [ "$now" = "$2" ] && return 0
        sleep 0.05
    done
    echo "lab: the sound server did not change (SIG$1)" >&2
    return 1
}

# The sound server killed with SIGKILL, as a crash would end it; returns once it is gone.
lab_kill_sound() {
    kill -USR1 "$lab_serve"
    local i
    for i in $(seq 100); do
        pactl info >/dev/null 2>&1 || return 0
        sleep 0.05
    done
    return 1
}

# A new sound server at the same address, with the same modules; returns once it answers.
lab_restart_sound() {
    kill -USR2 "$lab_serve"
    local i
    for i in $(seq 300); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "lab: the sound server did not come back:" >&2
    cat "$lab_dir/serve.log" >&2
    return 1
}

# The default source becomes a microphone that delivers its audio at a real device's pace:
# noise played in real time into a null sink "mic", recorded from its monitor. Wine's capture
# drops audio that arrives in bursts, as the sine source hands it over.
lab_paced_mic() {
    pactl load-module module-null-sink sink_name=mic rate=44100 channels=2 >/dev/null || return 1
    pacat -d mic --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 </dev/urandom &
    lab_pids+=($!)
    pactl set-default-source mic.monitor
}

# A fresh Wine prefix for this run in $lab_dir/wine, shared by every Windows program the script
# runs; its wineserver stays up until lab_stop. Sets WINEPREFIX and lab_wine (the loader: WINE
# names it, else the 32-bit one that runs the release exe).
lab_wine_start() {
    lab_wine=${WINE:-/usr/lib/wine/wine}
    if [ ! -x "$lab_wine" ]; then
        echo "lab: no Wine loader at $lab_wine (Debian packages wine32:i386, wine64)" >&2
        return 1
    fi
    lab_wineserver=$(dirname "$lab_wine")/wineserver
    [ -x "$lab_wineserver" ] || lab_wineserver=$(command -v wineserver)
    export WINEPREFIX="$lab_dir/wine"
    export WINEDEBUG=-all
    # No Mono or Gecko: nothing here needs them, and their installers would want a dialog.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # Made without the display: nothing needs showing, and it takes a fraction of the time.
    if ! env -u DISPLAY "$lab_wine" wineboot -i >"$lab_dir/wineboot.log" 2>&1; then
        echo "lab: wineboot failed:" >&2
        cat "$lab_dir/wineboot.log" >&2
        return 1
    fi
    # A Chinese Windows draws the program's captions with a Chinese system font; a prefix made
    # in another locale has none linked to its dialog font, and draws boxes. Link one, as that
    # system would: AR PL UMing (fonts-arphic-uming).
    if ! env -u DISPLAY "$lab_wine" reg add \
        'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
        /t REG_MULTI_SZ /d 'uming.ttc,AR PL UMing CN' /f >>"$lab_dir/wineboot.log" 2>&1; then
        echo "lab: the Chinese font link was not set:" >&2
        cat "$lab_dir/wineboot.log" >&2
        return 1
    fi
    # The desktop that came up with it has no display: end it with its server. Then one server
    # for the rest of the run, rather than one started again for every program.
    "$lab_wineserver" -k 2>/dev/null
    "$lab_wineserver" -w
    if ! "$lab_wineserver" -p; then
        echo "lab: wineserver did not start" >&2
        return 1
    fi
}

lab_stop() {
    local pid
    if [ -n "${WINEPREFIX:-}" ] && [ -n "$lab_dir" ] && [ "$WINEPREFIX" = "$lab_dir/wine" ]; then
        "$lab_wineserver" -k 2>/dev/null || true
        "$lab_wineserver" -w 2>/dev/null || true
    fi
    for pid in "${lab_pids[@]}" $lab_serve; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${lab_pids[@]}" $lab_serve; do
        wait "$pid" 2>/dev/null || true
    done
    lab_pids=()
    lab_serve=""
    [ -n "$lab_dir" ] && rm -rf "$lab_dir"
    lab_dir=""
}

# The program's own texts (ddlab text lists the keys) and the name a stop at epoch second $1
# gives the time-stamped copy.
lab_text() { "$lab_ddlab" text "$1"; }
lab_name() { "$lab_ddlab" name "$1"; }

# Prints the id of the recorder's window once it is viewable (waits up to 20 s).
lab_find_window() { "$lab_ddlab" window find --timeout 20; }

# lab_find_box [seconds]: the id of the program's message box once it shows (10 s unless told
# otherwise); nothing when none shows.
lab_find_box() {
    "$lab_ddlab" window find "$(lab_text notice)" --exact --timeout "${1:-10}"
}

# Presses the box's default button (does nothing for an empty id).
lab_answer_box() {
    [ -n "$1" ] || return 0
    xdotool windowactivate --sync "$1" key Return 2>/dev/null || xdotool key --window "$1" Return
}

lab_title() { "$lab_ddlab" window title "$1"; }

# lab_locale <name>: compiles a locale, such as zh_CN.UTF-8, into the lab's folder, which needs
# no root and changes nothing on the machine, and prints the folder to give programs as LOCPATH
# (with LC_ALL=<name>).
lab_locale() {
    local locales="$lab_dir/locales"
    if [ ! -d "$locales/$1" ]; then
        mkdir -p "$locales"
        localedef -i "${1%%.*}" -f "${1#*.}" "$locales/$1" >"$lab_dir/localedef.log" 2>&1
        if [ ! -f "$locales/$1/LC_CTYPE" ]; then
            echo "lab: the locale $1 could not be made:" >&2
            cat "$lab_dir/localedef.log" >&2
            return 1
        fi
    fi
    printf '%s\n' "$locales"
}

# lab_screenshot <window id, or root> <file.png>: a picture of the window as the X server shows
# it, for a person to look at.
lab_screenshot() {
    mkdir -p "$(dirname "$2")" && import -window "$1" "$2"
}

# The middle of a control of the main window ("x y" in client pixels), by the name the window
# definition gives it.
lab_point() { "$lab_ddlab" point "$1"; }

# lab_click <window> <control>: a click on the middle of a control of the main window, by the
# name the window definition gives it (录音按钮, 优化配置按钮, 回放按钮, 标签1).
lab_click() {
    local x y
    read -r x y < <(lab_point "$2")
    xdotool mousemove --window "$1" "$x" "$y" click 1
}

# lab_wait_title <window> <title>: waits up to 10 s for the window's title to become that;
# prints the title it has.
lab_wait_title() {
    local i title=""
    for i in $(seq 100); do
        title=$(lab_title "$1" 2>/dev/null)
        [ "$title" = "$2" ] && break
        sleep 0.1
    done
    printf '%s\n' "$title"
}

# lab_portal_calls [expected]: what the lab's mock desktop portal (ddlab serve --portal) was
# asked and saw, in order, as words: "Inhibit" (a hold taken), "Request.Close" (a hold let go),
# "CallerLeft" (a program's connection gone). With expected, waits up to 5 s for the words to
# become that (the program's calls are asynchronous). Prints them.
lab_portal_calls() {
    local i calls=""
    for i in $(seq 50); do
        calls=$(grep -oE '^[0-9.]+ (Inhibit|Request\.Close|CallerLeft)( |$)' "$DD_LAB_BUS_LOG" |
            cut -d' ' -f2 | paste -sd' ')
        [ -z "${1+x}" ] || [ "$calls" = "$1" ] && break
        sleep 0.1
    done
    printf '%s\n' "$calls"
}

# Describes WAV files (name, size, format, seconds); checks that one is a whole recording of
# the program's (its header, 2 ch 44100 Hz 16 bit, with sizes that match the file).
lab_wav() { "$lab_ddlab" wav "$@"; }
lab_wav_check() { "$lab_ddlab" wav-check "$1"; }
