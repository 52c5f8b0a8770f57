#!/usr/bin/env bash
# The Debian package end to end: cpack builds it from the build folder, apt-get installs it, the
# installed desktop entry and AppStream metadata are validated, /usr/bin/dongdong-recorder records
# on a private X server and sound server into the music folder of a home of its own (it cannot
# write next to itself), and the purge leaves none of the package's files but every recording.
#   tests/package/package_test.sh <build folder>
set -uo pipefail
# The window's title, the music folder and the recordings are named in Chinese: whatever the
# caller's locale, the checks and the program run in a UTF-8 one.
export LC_ALL=C.UTF-8
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lab/lab.sh
source "$here/../lab/lab.sh"
# shellcheck source=../e2e/e2e_common.sh
source "$here/../e2e/e2e_common.sh"

# Installing and purging the package need root: as root directly, otherwise through sudo, which
# must not ask for a password, since no one is there to type it.
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    user=$(id -un)
    if ! command -v sudo >/dev/null; then
        why="sudo is not installed"
    elif ! why=$(sudo -n true 2>&1); then
        why="sudo -n says: ${why:-it may not}"
    else
        why=""
    fi
    if [ -n "$why" ]; then
        echo "FAILED: the package test installs the .deb on this machine, which needs root or" \
            "sudo without a password; $user is not root and $why. Run it as root, or let" \
            "$user use sudo without a password." >&2
        exit 1
    fi
    sudo=(sudo -n)
fi
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y)
installed() { dpkg-query -W -f='${Status}' dongdong-recorder 2>/dev/null | grep -q "ok installed"; }

# One run at a time on this machine, whoever starts it: the package is installed system-wide.
# Root makes the lock file readable to all and every run opens it only to read, so a file
# another user left cannot stand in the way, and a lock goes with the process that held it.
# (Only a missing file is created: in a sticky folder even root may not open another user's
# file for creating.)
lock=/run/lock/dongdong-recorder-package-test.lock
if ! { "${sudo[@]}" mkdir -p "${lock%/*}" && { [ -e "$lock" ] || "${sudo[@]}" touch "$lock"; } &&
    "${sudo[@]}" chmod 0644 "$lock"; } || ! exec 9<"$lock"; then
    echo "FAILED: cannot make or open the lock $lock" >&2
    exit 1
fi
flock -w 900 9 || { echo "FAILED: another package test has held $lock for 15 minutes" >&2; exit 1; }

lab_start || exit 1
work=$(mktemp -d)
cleanup() {
    lab_stop
    installed && "${apt[@]}" purge dongdong-recorder >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT # in place of lab_start's

# --- build and install ---------------------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAILED: cpack" >&2
    exit 1
fi
deb=$(find "$work/deb" -maxdepth 1 -name 'dongdong-recorder_*_amd64.deb' | head -n 1)
check "cpack made the .deb" test -n "$deb" || exit 1
echo "  $(basename "$deb")"
# A copy left by an earlier run would keep its own files: apt-get would call this one installed.
installed && "${apt[@]}" purge dongdong-recorder >/dev/null
if ! "${apt[@]}" install --no-install-recommends "$deb" >"$work/apt.log" 2>&1; then
    cat "$work/apt.log" >&2
    echo "FAILED: apt-get install" >&2
    exit 1
fi
check "installed" installed
mapfile -t listed < <(dpkg -L dongdong-recorder)
files=()
for f in "${listed[@]}"; do
    [ -d "$f" ] || files+=("$f")
done
echo "  ${#files[@]} files installed"

want=(
    /usr/bin/dongdong-recorder
    /usr/share/applications/dongdong-recorder.desktop
    /usr/share/icons/hicolor/16x16/apps/dongdong-recorder.png
    /usr/share/icons/hicolor/32x32/apps/dongdong-recorder.png
    /usr/share/icons/hicolor/48x48/apps/dongdong-recorder.png
    /usr/share/icons/hicolor/256x256/apps/dongdong-recorder.png
    /usr/share/icons/hicolor/scalable/apps/dongdong-recorder.svg
    /usr/share/metainfo/io.github.dongdong_recorder.metainfo.xml
    /usr/share/man/man1/dongdong-recorder.1.gz
    /usr/share/doc/dongdong-recorder/copyright
    /usr/share/doc/dongdong-recorder/changelog.Debian.gz
)
check "the package holds exactly its files" equal "$(printf '%s\n' "${files[@]}" | sort)" \
    "$(printf '%s\n' "${want[@]}" | sort)"
check "owned by root, the program 0755, the rest 0644" equal \
    "$(stat -c '%U:%G %a %n' "${files[@]}" | sort)" \
    "$( (echo "root:root 755 /usr/bin/dongdong-recorder"
        for f in "${want[@]:1}"; do echo "root:root 644 $f"; done) | sort)"
check "the program is stripped" bash -c \
    "file -b /usr/bin/dongdong-recorder | grep -q ', stripped'"
check "the program is hardened: PIE, full RELRO, stack protector" \
    bash "$here/../e2e/check_linux_binary.sh" /usr/bin/dongdong-recorder
for size in 16 32 48 256; do
    check "the ${size}x$size icon is $size x $size" bash -c \
        "file -b /usr/share/icons/hicolor/${size}x$size/apps/dongdong-recorder.png | grep -q '$size x $size'"
done
check "the manual page is gzip -9n and names the music folder" bash -c \
    "gzip -t /usr/share/man/man1/dongdong-recorder.1.gz &&
     zcat /usr/share/man/man1/dongdong-recorder.1.gz | grep -q 咚咚鸟录音"
check "desktop-file-validate" desktop-file-validate /usr/share/applications/dongdong-recorder.desktop
check "appstreamcli validate" appstreamcli validate --no-net \
    /usr/share/metainfo/io.github.dongdong_recorder.metainfo.xml
check "the desktop entry and AppStream data name it in Simplified and Traditional Chinese" bash -c \
    "for lang in zh_CN:咚咚鸟录音工具 zh_TW:咚咚鳥錄音工具; do
         grep -qx \"Name\\[\${lang%%:*}\\]=\${lang#*:}\" /usr/share/applications/dongdong-recorder.desktop &&
         grep -q \"<name xml:lang=.\${lang%%:*}.>\${lang#*:}</name>\" \
             /usr/share/metainfo/io.github.dongdong_recorder.metainfo.xml || exit 1
     done"
check "the AppStream release is the package's version" bash -c \
    "grep -q '<release version=\"$(dpkg-query -W -f='${Version}' dongdong-recorder | sed 's/-[^-]*$//')\"' \
     /usr/share/metainfo/io.github.dongdong_recorder.metainfo.xml"

# --- the installed program records into the music folder ----------------------------------
home="$work/home"
music="$home/我的 音乐"
mkdir -p "$home/.config"
# shellcheck disable=SC2016 # $HOME is for the program to expand, as the file's format says
printf 'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_MUSIC_DIR="$HOME/我的 音乐"\n' \
    >"$home/.config/user-dirs.dirs"
folder="$music/咚咚鸟录音"
# Root may write in /usr/bin; a user may not. The program runs in a mount namespace of its own
# where /usr is read-only, so that it finds its own folder unwritable as a user's copy would.
run=(env -u XDG_CONFIG_HOME "HOME=$home")
if [ "$(id -u)" -eq 0 ]; then
    run+=(unshare --mount --propagation private
        bash -c 'mount -o bind,ro /usr /usr && exec "$@"' _)
fi
"${run[@]}" /usr/bin/dongdong-recorder 2>"$work/app.err" &
app=$!
win=$(lab_find_window)
check "window appears" test -n "$win" || { cat "$work/app.err" >&2; exit 1; }
check "start-up title" equal "$(lab_title "$win")" "$t_startup"
lab_click "$win" 录音按钮
check "recording" equal "$(lab_wait_title "$win" "$t_recording")" "$t_recording"
check "the spool is in the music folder" test -f "$folder/录音.wav.part"
sleep 2.5
before=$(date +%s)
lab_click "$win" 优化配置按钮
check "stopped" equal "$(lab_wait_title "$win" "$t_stopped")" "$t_stopped"
after=$(date +%s)
stamped=$(e2e_stamped_copy "$folder" "$before" "$after")
e2e_check_recordings "$stamped" "$folder/录音.wav"
check "some audio recorded" test "$(stat -c %s "$folder/录音.wav" 2>/dev/null || echo 0)" -gt 44
wmctrl -i -c "$win"
e2e_wait "$app"
# shellcheck disable=SC2154 # e2e_wait (e2e_common.sh) sets it
check "exit code 0 after close" equal "$e2e_status" 0 || sed 's/^/  program: /' "$work/app.err" >&2
check "working file deleted at close" test ! -e "$folder/录音.wav"
check "no spool left" test ! -e "$folder/录音.wav.part"
check "time-stamped copy kept" test -f "$stamped"
check "nothing written next to the program" equal \
    "$(find /usr/bin -maxdepth 1 \( -name '*录音*' -o -name '.dongdong-recorder-*' \))" ""

# --- purge: none of the package's files stays, every recording does -----------------------
if ! "${apt[@]}" purge dongdong-recorder >"$work/purge.log" 2>&1; then
    cat "$work/purge.log" >&2
    echo "FAILED: apt-get purge" >&2
fi
check "purged" bash -c "! dpkg-query -W -f='\${Status}' dongdong-recorder 2>/dev/null | grep -q installed"
left=()
for f in "${files[@]}"; do
    [ -e "$f" ] || [ -L "$f" ] && left+=("$f")
done
check "no file of the package left" equal "${left[*]}" ""
check "its documentation folder gone" test ! -e /usr/share/doc/dongdong-recorder
check "the recording is still there" test -f "$stamped"

e2e_finish
