# Shell functions that give a program a private X server (with a small window manager) and a
# private sound server, never the user's. Source this file, then call
# headless_start [--ramp]; headless_stop runs on exit. The sound server is PulseAudio, or with
# DD_TEST_SOUND_SERVER=pipewire a PipeWire graph with its PulseAudio server (pipewire-pulse) and
# session manager (wireplumber), as most desktops run; the program talks to either through
# libpulse.

headless_dir=""
headless_pids=()

# headless_wait_for TEST PATH NAME LOG: waits up to 10 s until `test TEST PATH` holds (a file
# a server makes once it runs); if it never does, says that NAME did not start, shows LOG and
# returns 1.
headless_wait_for() {
    local i
    for i in $(seq 100); do
        test "$1" "$2" && return 0
        sleep 0.1
    done
    echo "headless: $3 did not start:" >&2
    cat "$4" >&2
    return 1
}

headless_start() {
    local ramp=0
    [ "${1:-}" = "--ramp" ] && ramp=1
    headless_dir=$(mktemp -d)
    trap headless_stop EXIT

    # X: let Xvfb pick a free display number and tell us which.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$headless_dir/display" \
        >"$headless_dir/xvfb.log" 2>&1 &
    headless_pids+=($!)
    headless_wait_for -s "$headless_dir/display" Xvfb "$headless_dir/xvfb.log" || return 1
    local i
    export DISPLAY=":$(cat "$headless_dir/display")"
    unset WAYLAND_DISPLAY
    export QT_QPA_PLATFORM=xcb
    if command -v openbox >/dev/null; then
        openbox --sm-disable >"$headless_dir/openbox.log" 2>&1 &
        headless_pids+=($!)
        for i in $(seq 50); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
            sleep 0.1
        done
    fi

    # Sound: a null sink "speaker", a 440 Hz source "tone" as the default source, and with
    # --ramp a pipe source "ramp" reading $headless_dir/ramp.fifo.
    export XDG_RUNTIME_DIR="$headless_dir/run"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    printf 'autospawn = no\n' >"$headless_dir/client.conf"
    export PULSE_CLIENTCONFIG="$headless_dir/client.conf"
    if [ "${DD_TEST_SOUND_SERVER:-pulseaudio}" = pipewire ]; then
        headless_pipewire_start $ramp
        return
    fi
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/native"
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no \
        --log-target="file:$headless_dir/pa.log" \
        -L "module-native-protocol-unix socket=$XDG_RUNTIME_DIR/native auth-anonymous=1" \
        -L "module-null-sink sink_name=speaker" \
        -L "module-sine-source source_name=tone rate=44100 frequency=440" \
        >/dev/null 2>&1 &
    headless_pids+=($!)
    for i in $(seq 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    if ! pactl info >/dev/null 2>&1; then
        echo "headless: PulseAudio did not start:" >&2
        cat "$headless_dir/pa.log" >&2
        return 1
    fi
    pactl set-default-source tone
    pactl set-default-sink speaker
    if [ $ramp -eq 1 ]; then
        pactl load-module module-pipe-source source_name=ramp \
            file="$headless_dir/ramp.fifo" format=s16le rate=44100 channels=2 >/dev/null
    fi
}

# headless_pipewire_start <ramp: 0 or 1>: the sound half of headless_start on PipeWire. The graph
# runs at 44100 Hz with a null sink "speaker" and a virtual source "mic"; PipeWire has no sine
# source, so "tone" is a pipe source that a background process feeds at real time. The servers'
# configuration, state, home and session bus are in $headless_dir/pipewire; for the caller and
# the programs it runs only XDG_RUNTIME_DIR, PULSE_SERVER and PULSE_CLIENTCONFIG change, as with
# PulseAudio.
headless_pipewire_start() {
    local ramp=$1 pw="$headless_dir/pipewire" log="$headless_dir/pipewire.log" i
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    mkdir -p "$pw/home" "$pw/config/pipewire/pipewire.conf.d" "$pw/config/wireplumber/main.lua.d" \
        "$pw/config/wireplumber/bluetooth.lua.d" "$pw/state" "$pw/data" "$pw/cache"
    # The graph clock at the recordings' rate, so that nothing is resampled; a speaker and a
    # microphone that are no hardware.
    local node="audio.rate = 44100 audio.channels = 2 audio.position = [ FL FR ] object.linger = true"
    printf '%s\n' \
        "context.properties = {" \
        "    default.clock.rate = 44100" \
        "    default.clock.allowed-rates = [ 44100 ]" \
        "}" \
        "context.objects = [" \
        "    { factory = adapter args = { factory.name = support.null-audio-sink" \
        "        node.name = speaker media.class = Audio/Sink $node } }" \
        "    { factory = adapter args = { factory.name = support.null-audio-sink" \
        "        node.name = mic media.class = Audio/Source/Virtual $node } }" \
        "]" >"$pw/config/pipewire/pipewire.conf.d/50-test.conf"
    # No hardware, camera or Bluetooth for the session manager to look for.
    printf '%s\n' "alsa_monitor.enabled = false" "v4l2_monitor.enabled = false" \
        "libcamera_monitor.enabled = false" >"$pw/config/wireplumber/main.lua.d/90-test.lua"
    printf '%s\n' "bluez_monitor.enabled = false" \
        >"$pw/config/wireplumber/bluetooth.lua.d/90-test.lua"
    # The servers see nothing of the user's. The system bus points at nothing, and the session
    # bus is a private one (without one, libdbus spends seconds looking for it).
    local env=(env "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" "PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR"
        "HOME=$pw/home" "XDG_CONFIG_HOME=$pw/config" "XDG_STATE_HOME=$pw/state"
        "XDG_DATA_HOME=$pw/data" "XDG_CACHE_HOME=$pw/cache"
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$pw/no-system-bus"
        "DBUS_SESSION_BUS_ADDRESS=unix:path=$pw/bus" "PIPEWIRE_REMOTE=pipewire-0")
    "${env[@]}" dbus-daemon --session --address="unix:path=$pw/bus" --nofork --nopidfile \
        >>"$log" 2>&1 &
    headless_pids+=($!)
    "${env[@]}" pipewire >>"$log" 2>&1 &
    headless_pids+=($!)
    headless_wait_for -S "$XDG_RUNTIME_DIR/pipewire-0" PipeWire "$log" || return 1
    "${env[@]}" wireplumber >>"$log" 2>&1 &
    headless_pids+=($!)
    "${env[@]}" pipewire-pulse >>"$log" 2>&1 &
    headless_pids+=($!)
    # Up once the PulseAudio server answers and the session manager has picked the graph's
    # source as the default.
    for i in $(seq 150); do
        [ "$(pactl get-default-source 2>/dev/null)" = mic ] && break
        sleep 0.1
    done
    if [ "$(pactl get-default-source 2>/dev/null)" != mic ]; then
        echo "headless: PipeWire's PulseAudio server or session manager did not come up:" >&2
        cat "$log" >&2
        return 1
    fi
    local pipe="format=s16le rate=44100 channels=2"
    if ! pactl load-module module-pipe-source source_name=tone file="$pw/tone.fifo" $pipe \
        >/dev/null; then
        echo "headless: cannot load the tone source:" >&2
        cat "$log" >&2
        return 1
    fi
    headless_feed_tone "$pw/tone.fifo" 2>>"$log" &
    headless_pids+=($!)
    if [ "$ramp" -eq 1 ]; then
        pactl load-module module-pipe-source source_name=ramp file="$headless_dir/ramp.fifo" \
            $pipe >/dev/null
    fi
    pactl set-default-sink speaker
    pactl set-default-source tone
    # The session manager makes a new default its own a moment later.
    for i in $(seq 100); do
        [ "$(pactl get-default-source)" = tone ] && [ "$(pactl get-default-sink)" = speaker ] &&
            return 0
        sleep 0.1
    done
    echo "headless: the defaults are $(pactl get-default-source) and" \
        "$(pactl get-default-sink), not tone and speaker" >&2
    return 1
}

# headless_feed_tone <fifo>: a 440 Hz sine at half scale, stereo s16le at 44100 Hz, written into
# the FIFO at real time in 10 ms steps, the way a microphone delivers. A step the pipe cannot take
# while nobody records is dropped; each is below PIPE_BUF, so it goes in whole or not at all and
# the frames stay aligned. Runs until it is killed.
headless_feed_tone() {
    exec perl -MFcntl -MTime::HiRes=time,sleep -e '
        sysopen(my $fd, $ARGV[0], O_RDWR | O_NONBLOCK) or die "headless: $ARGV[0]: $!\n";
        # 440 periods fill one second exactly, so the second repeats without a seam.
        my $second = pack "s<*", map {
            my $v = int(16384 * sin(8 * atan2(1, 1) * 440 * $_ / 44100));
            ($v, $v)
        } 0 .. 44099;
        my ($step, $next) = (0, time);
        while (1) {
            syswrite $fd, substr($second, $step * 1764, 1764);
            $step = ($step + 1) % 100;
            $next += 0.01;
            my $now = time;
            if ($next > $now) { sleep $next - $now } else { $next = $now }
        }' "$1"
}

# A fresh Wine prefix for this run, in $headless_dir/wine, made once and shared by every Windows
# program the script runs; its wineserver stays up until headless_stop. Sets WINEPREFIX and
# headless_wine (the Wine loader: WINE names it, else the 32-bit one that runs the release exe).
headless_wine_start() {
    headless_wine=${WINE:-/usr/lib/wine/wine}
    if [ ! -x "$headless_wine" ]; then
        echo "headless: no Wine loader at $headless_wine (Debian packages wine32:i386, wine64)" >&2
        return 1
    fi
    headless_wineserver=$(dirname "$headless_wine")/wineserver
    [ -x "$headless_wineserver" ] || headless_wineserver=$(command -v wineserver)
    export WINEPREFIX="$headless_dir/wine"
    export WINEDEBUG=-all
    # No Mono or Gecko: nothing here needs them, and their installers would want a dialog.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # Wine reads and writes Linux file names in the locale's character set: with UTF-8 every
    # Windows name survives the trip.
    export LC_ALL=C.UTF-8
    # Made without the display: nothing needs showing, and it takes a fraction of the time.
    if ! env -u DISPLAY "$headless_wine" wineboot -i >"$headless_dir/wineboot.log" 2>&1; then
        echo "headless: wineboot failed:" >&2
        cat "$headless_dir/wineboot.log" >&2
        return 1
    fi
    # The desktop that came up with it has no display: end it with its server. Then one server
    # for the rest of the run, rather than one started again for every program.
    "$headless_wineserver" -k 2>/dev/null
    "$headless_wineserver" -w
    if ! "$headless_wineserver" -p; then
        echo "headless: wineserver did not start" >&2
        return 1
    fi
}

headless_stop() {
    local pid
    if [ -n "${WINEPREFIX:-}" ] && [ -n "$headless_dir" ] && [ "$WINEPREFIX" = "$headless_dir/wine" ]; then
        "$headless_wineserver" -k 2>/dev/null || true
        "$headless_wineserver" -w 2>/dev/null || true
    fi
    for pid in "${headless_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${headless_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    headless_pids=()
    [ -n "$headless_dir" ] && rm -rf "$headless_dir"
    headless_dir=""
}

# Prints the id of the recorder's window once it is mapped (waits up to 20 s).
headless_find_window() {
    timeout 20 xdotool search --sync --onlyvisible --name '咚咚鸟' 2>/dev/null | head -n 1
}

# Clicks the client-area point (x, y) of window $1.
headless_click() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

# Waits up to 10 s for window $1's title to become $2; prints the title it has.
headless_wait_title() {
    local i title=""
    for i in $(seq 100); do
        title=$(xdotool getwindowname "$1" 2>/dev/null)
        [ "$title" = "$2" ] && break
        sleep 0.1
    done
    printf '%s\n' "$title"
}

# The name a stop at epoch second $1 gives the time-stamped copy, without ".wav": the date,
# then the time with trailing zero fields left out.
headless_stamp() {
    local y mo d h mi s
    read -r y mo d h mi s < <(date -d "@$1" '+%-Y %-m %-d %-H %-M %-S')
    local text="${y}年${mo}月${d}日"
    if [ "$s" -ne 0 ]; then
        text+="${h}时${mi}分${s}秒"
    elif [ "$mi" -ne 0 ]; then
        text+="${h}时${mi}分"
    elif [ "$h" -ne 0 ]; then
        text+="${h}时"
    fi
    printf '%s\n' "$text"
}

# Little-endian unsigned field of $3 bytes at offset $2 of file $1.
headless_field() {
    od -An -t "u$3" -j "$2" -N "$3" "$1" | tr -d ' '
}

# Describes a WAV file: name, size in bytes, format and duration.
headless_describe_wav() {
    local f=$1 size rate channels bits data
    size=$(stat -c %s "$f")
    channels=$(headless_field "$f" 22 2)
    rate=$(headless_field "$f" 24 4)
    bits=$(headless_field "$f" 34 2)
    data=$(headless_field "$f" 40 4)
    printf '%s: %s bytes, %s ch, %s Hz, %s bit, %s s\n' "$(basename "$f")" "$size" "$channels" \
        "$rate" "$bits" "$(awk -v d="$data" -v r="$rate" -v c="$channels" -v b="$bits" \
        'BEGIN { printf "%.2f", d / (r * c * b / 8) }')"
}
