# shellcheck shell=bash
# lab_dir is the lab's (tests/lab/lab.sh), which the sourcing script has read first; the titles
# below are for the scripts that source this.
# shellcheck disable=SC2154,SC2034
# Shared by the end-to-end scripts (source it after tests/lab/lab.sh): the tally (checks.sh), the
# program's titles and the checks of what a stop writes.

# shellcheck source=checks.sh
source "${BASH_SOURCE[0]%/*}/checks.sh"
# The titles, as the program words them.
t_startup=$(lab_text start-up)
t_recording=$(lab_text recording)
t_paused=$(lab_text paused)
t_stopped=$(lab_text stopped)
t_playing=$(lab_text playing)

# e2e_need_built <script name> <program>...: ends the script, saying which, unless every program
# has been built.
e2e_need_built() {
    local script=$1 program
    shift
    for program; do
        [ -f "$program" ] || { echo "$script: $program is missing; build it first" >&2; exit 1; }
    done
}

# e2e_stamped_copy <folder> <first epoch second> <last epoch second>: prints the path of the
# time-stamped copy a stop made in the folder between those seconds; nothing when there is none.
e2e_stamped_copy() {
    local t name
    for t in $(seq "$2" "$3"); do
        name="$1/$(lab_name "$t")"
        [ -f "$name" ] && printf '%s\n' "$name"
    done | tail -n 1
}

# e2e_check_recordings <time-stamped copy> <working file>: both written by one stop: identical,
# each a WAV file with the recorder's 44-byte header of 2 channels, 44100 Hz, 16-bit PCM, whose
# size fields match the file.
e2e_check_recordings() {
    local stamped=$1 w=$2
    check "time-stamped copy named after the clock" test -n "$stamped"
    check "working file present" test -f "$w"
    [ -n "$stamped" ] && [ -f "$w" ] || return 0
    check "both files identical" cmp -s "$stamped" "$w"
    check "a whole WAV file: 2 ch 44100 Hz 16 bit PCM, sizes that match the file" lab_wav_check "$w"
    echo "  $(lab_wav "$w")"
}

# e2e_check_enter_held <window>: holds Enter down for two seconds on the window, which shows its
# start-up title: however often the X server repeats the key, one recording starts and the title
# changes once.
e2e_check_enter_held() {
    local win=$1 held_titles
    xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
    held_titles=$(
        xdotool keydown Return
        last=""
        end=$((SECONDS + 2))
        while [ $SECONDS -lt $end ]; do
            # Every change after the start-up title, which shows until the first press arrives.
            title=$(lab_title "$win")
            [ "$title" != "$last" ] && [ "$title" != "$t_startup" ] && echo "$title"
            last=$title
            sleep 0.02
        done
        xdotool keyup Return
    )
    sleep 0.3
    check "Enter held 2 s: recording" equal "$(lab_title "$win")" \
        "$t_recording"
    check "Enter held 2 s: the title changed once" equal "$held_titles" "$t_recording"
}

# lab_find_box [seconds]: prints the id of the program's message box once it shows, waiting up
# to 10 seconds unless told otherwise; nothing when none shows.
lab_find_box() {
    timeout "${1:-10}" xdotool search --sync --onlyvisible --name '^提示:$' | head -n 1
}

# lab_answer_box <box>: presses its default button (does nothing for an empty id).
lab_answer_box() {
    [ -n "$1" ] || return 0
    xdotool windowactivate --sync "$1" key Return 2>/dev/null || xdotool key --window "$1" Return
}

# e2e_check_second_copy <first window> <run folder> <command...>: with a first copy recording in
# the window, the command starts a second copy in the same folder. It says so in a message box
# and ends with 0, showing no window of its own; the first records on, and its stop saves both
# files.
e2e_check_second_copy() {
    local first_win=$1 rundir=$2 second box before after
    shift 2
    "$@" 2>/dev/null &
    second=$!
    box=$(lab_find_box 30)
    check "second copy: a message box says another copy runs here" test -n "$box"
    check "second copy: its own window never shows" equal \
        "$(xdotool search --onlyvisible --name '咚咚鸟' 2>/dev/null)" "$first_win"
    lab_answer_box "$box"
    e2e_wait "$second"
    check "second copy: ends with 0" equal "$e2e_status" 0
    check "second copy: the first's spool is still there" test -s "$rundir/录音.wav.part"
    check "second copy: the first still records" equal "$(lab_title "$first_win")" \
        "$t_recording"
    before=$(date +%s)
    lab_click "$first_win" 优化配置按钮
    lab_wait_title "$first_win" "$t_stopped" >/dev/null
    after=$(date +%s)
    e2e_check_recordings "$(e2e_stamped_copy "$rundir" "$before" "$after")" "$rundir/录音.wav"
}

# e2e_wait <pid> [seconds]: waits for a program started in the background to end, up to 30
# seconds unless told otherwise, then ends it; sets e2e_status to its exit status, or to
# "killed" when it did not end by itself.
e2e_wait() {
    local pid=$1
    for _ in $(seq $((${2:-30} * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        # KILL: a program that ignored TERM or hangs must not hold up the test as well.
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        e2e_status=killed
        return
    fi
    e2e_status=0
    wait "$pid" || e2e_status=$?
}

# e2e_check_failed_start <run folder> <command...>: the program started by the command finds no
# sound server (PULSE_SERVER names a socket that is not there) and cannot record: a click on
# record shows the message box, with the window no longer on top, and the program then ends with
# 0, leaving the working file as it was.
e2e_check_failed_start() {
    local rundir=$1 app win box
    shift
    echo keep >"$rundir/录音.wav"
    PULSE_SERVER="unix:$lab_dir/nothing-here" "$@" 2>/dev/null &
    app=$!
    win=$(lab_find_window)
    lab_click "$win" 录音按钮
    box=$(lab_find_box)
    check "message box shown" test -n "$box"
    check "window not on top while the box shows" bash -c \
        "! xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
    lab_answer_box "$box"
    e2e_wait "$app"
    check "exit code 0 after a failed start" equal "$e2e_status" 0
    check "working file left in place" equal "$(cat "$rundir/录音.wav")" keep
}
