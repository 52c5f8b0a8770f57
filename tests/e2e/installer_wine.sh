#!/usr/bin/env bash
# The Windows installer as a user gets it, under 32-bit Wine on a private X server and sound
# server: built from the release exe (packaging/windows-installer.sh), installed silently (/S),
# its entry in Installed apps and its Start-menu shortcut read back; the installed copy, which
# cannot write in its own folder, records and plays back with the recording in the Music
# folder's 咚咚鸟录音; then uninstalled silently, which removes all it installed and no
# recording. A second install into a folder given with /D= that already holds a recording shows
# the uninstaller leaving that recording and its folder. Its pages are Chinese under a Chinese
# locale and English under another.
#   tests/e2e/installer_wine.sh <Windows build dir>   (WINE names the loader that runs it)
set -uo pipefail
export LC_ALL=C.UTF-8
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lab/lab.sh
source "$here/../lab/lab.sh"
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
# The version the installer writes, read as the release scripts read it.
# shellcheck source=../../packaging/windows-release.sh
source "$here/../../packaging/windows-release.sh"
windows_release installer_wine "$build/dongdong-recorder.exe"

lab_start || exit 1
lab_paced_mic || exit 1
setup_dir="$lab_dir/setup"
if ! bash "$source_dir/packaging/windows-installer.sh" "$build/dongdong-recorder.exe" \
    "$setup_dir" >"$lab_dir/makensis.log" 2>&1; then
    cat "$lab_dir/makensis.log" >&2
    echo "FAILED: the installer could not be built" >&2
    exit 1
fi
setup=$(find "$setup_dir" -name 'dongdong-recorder-*-win32-setup.exe')
check "the installer is built" test -f "$setup" || exit 1
echo "  $(basename "$setup"): $(stat -c %s "$setup") bytes"

# Wine links the profile's Music folder to the home folder: a home of the run's own, so that no
# recording lands in a real one. No menu entries in it for the desktop either.
export HOME="$lab_dir/home"
mkdir -p "$HOME"
lab_wine_start || exit 1
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
wine_cmd() { "$lab_wine" cmd /c "$@" 2>/dev/null | tr -d '\r'; }
unix_path() { "$lab_wine" winepath -u "$1" 2>/dev/null; }
# The names in a folder, sorted, on one line.
listing() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null | sort | tr '\n' ' '; }
music=$(unix_path "$(wine_cmd echo '%USERPROFILE%')\\Music")
check "the Music folder is found" test -d "$music" || exit 1
recordings="$music/咚咚鸟录音"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\dongdong-recorder'
# The key's values as "name=value" lines, through `reg export` (UTF-16 with every character
# kept, where `reg query` prints in the console's code page); nothing when there is no key.
uninstall_entry() {
    local file="$lab_dir/entry.reg"
    rm -f "$file"
    "$lab_wine" reg export "$key" "$(unix_to_windows "$file")" /y >/dev/null 2>&1 || return 0
    iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' |
        sed -n 's/^"\([^"]*\)"=\(.*\)$/\1=\2/p' | sed 's/\\\\/\\/g'
}
unix_to_windows() { "$lab_wine" winepath -w "$1" 2>/dev/null; }
value() { sed -n "s/^$1=//p" <<<"$entry"; }
# Everything in the C: drive but the temporary folders, which Wine and NSIS both use.
drive_c_files() {
    find "$WINEPREFIX/drive_c" -path '*/Temp' -prune -o -print | sort
}
before_install=$(drive_c_files)

# --- silent install --------------------------------------------------------------------------
timeout 300 "$lab_wine" "$setup" /S
check "the silent install ends with 0" test $? -eq 0
entry=$(uninstall_entry)
printf '  %s\n' "$entry"
echo "  what the install added to C: (the registry aside):"
diff <(echo "$before_install") <(drive_c_files) | sed -n "s|^> $WINEPREFIX/drive_c|    |p"
location=$(value InstallLocation | tr -d '"')
check "the entry names where it installed" test -n "$location" || exit 1
program_files=$(wine_cmd echo '%ProgramFiles(x86)%')
[ "$program_files" = '%ProgramFiles(x86)%' ] && program_files=$(wine_cmd echo '%ProgramFiles%')
check "installed in the 32-bit Program Files" equal "$location" "$program_files\\咚咚鸟录音工具"
installed=$(unix_path "$location")
exe="$location\\dongdong-recorder.exe"
uninstaller="$location\\uninstall.exe"
check "the program, the uninstaller and the licence are there" equal \
    "$(listing "$installed")" "LICENSE.txt dongdong-recorder.exe uninstall.exe "
check "the program is the release exe" cmp -s "$installed/dongdong-recorder.exe" \
    "$build/dongdong-recorder.exe"
# Each value as Installed apps reads it; EstimatedSize is the folder's size in KB.
size_kb=$(($(cat "$installed"/* | wc -c) / 1024))
while IFS='|' read -r name want; do
    check "Installed apps: $name" equal "$(value "$name")" "$want"
done <<EOF
DisplayName|"咚咚鸟录音工具"
DisplayVersion|"$version"
Publisher|"The dongdong-recorder developers"
DisplayIcon|"$exe"
UninstallString|"\\"$uninstaller\\""
QuietUninstallString|"\\"$uninstaller\\" /S"
NoModify|dword:00000001
NoRepair|dword:00000001
EstimatedSize|dword:$(printf %08x "$size_kb")
EOF
# The shortcut holds the program's full path in UTF-16, at an even or an odd offset.
shortcut=$(unix_path "$(wine_cmd echo '%ProgramData%')\\Microsoft\\Windows\\Start Menu\\Programs\\咚咚鸟录音工具.lnk")
check "the Start-menu shortcut is there" test -f "$shortcut"
# shellcheck disable=SC2016 # the arguments are the inner shell's
check "the shortcut starts the installed program" bash -c \
    '{ iconv -c -f UTF-16LE -t UTF-8 <"$1"; tail -c +2 "$1" | iconv -c -f UTF-16LE -t UTF-8; } 2>/dev/null |
     grep -aqF "$2"' _ "$shortcut" "$exe"

# --- the installed copy records into the Music folder ---------------------------------------
# Windows keeps a user from writing in Program Files; Wine does not, so the folder is made
# read-only here. Root writes in it all the same: as root the program, and the wineserver that
# opens and creates its files, run without the capabilities that override file modes (still
# uid 0, the owner of the Wine prefix).
chmod a-w "$installed"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    # shellcheck disable=SC2054 # one option, its capabilities separated by commas
    as_user=(setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search,-fowner --)
fi
# restart_wineserver [command prefix...]: the prefix's wineserver again, run through that.
restart_wineserver() {
    "$lab_wineserver" -k 2>/dev/null
    "$lab_wineserver" -w
    "$@" "$lab_wineserver" -p
}
restart_wineserver "${as_user[@]}"
# shellcheck disable=SC2016 # the arguments are the inner shell's
check "the installed folder is read-only to the program" bash -c \
    '! "${@:2}" touch "$1/probe" 2>/dev/null && test ! -e "$1/probe"' _ "$installed" \
    "${as_user[@]}"
cd "$lab_dir" || exit 1
"${as_user[@]}" "$lab_wine" "$installed/dongdong-recorder.exe" 2>"$lab_dir/app.err" &
app=$!
win=$(lab_find_window)
check "the installed program's window appears" test -n "$win"
if [ -n "$win" ]; then
    check "start-up title" equal "$(lab_wait_title "$win" "$t_startup")" "$t_startup"
    lab_click "$win" 录音按钮
    check "录音 records" equal "$(lab_wait_title "$win" "$t_recording")" "$t_recording"
    # The take runs until the spool in the Music folder holds half a second of audio.
    spool="$recordings/$(lab_text spool-file)"
    for _ in $(seq 200); do
        [ "$(stat -c %s "$spool" 2>/dev/null || echo 0)" -gt 88200 ] && break
        sleep 0.1
    done
    check "the spool grows in the Music folder's 咚咚鸟录音" test "$(stat -c %s "$spool" 2>/dev/null || echo 0)" -gt 88200
    before=$(date +%s)
    lab_click "$win" 优化配置按钮
    check "停止 stops" equal "$(lab_wait_title "$win" "$t_stopped")" "$t_stopped"
    after=$(date +%s)
    recording=$(e2e_stamped_copy "$recordings" "$before" "$after")
    e2e_check_recordings "$recording" "$recordings/$(lab_text working-file)"
    lab_click "$win" 回放按钮
    check "回放 plays the recording" equal "$(lab_wait_title "$win" "$t_playing")" "$t_playing"
    wmctrl -i -c "$win"
fi
e2e_wait "$app"
check "the program ends with 0" equal "$e2e_status" 0
[ "$failures" -eq 0 ] || cat "$lab_dir/app.err" >&2
check "nothing was written in the installed folder" equal \
    "$(listing "$installed")" "LICENSE.txt dongdong-recorder.exe uninstall.exe "
# Windows lets the administrator, who runs the uninstaller, write in Program Files.
chmod u+w "$installed"
restart_wineserver

# --- silent uninstall ------------------------------------------------------------------------
# The uninstaller runs a copy of itself from the temporary folder and returns at once: wait for
# that copy's work, the folder gone.
timeout 60 "$lab_wine" "$uninstaller" /S
check "the silent uninstall starts" test $? -eq 0
for _ in $(seq 300); do
    [ -e "$installed" ] || break
    sleep 0.1
done
check "the installed folder is gone" test ! -e "$installed"
check "the shortcut is gone" test ! -e "$shortcut"
check "the entry in Installed apps is gone" equal "$(uninstall_entry)" ""
check "the recording is kept" lab_wav_check "${recording:-$recordings/none}"
check "nothing else of the install is left" equal \
    "$(diff <(echo "$before_install") <(drive_c_files | grep -vF "$recordings"))" ""

# --- a folder of the user's choice that already holds a recording ---------------------------
# Installed there, a copy records beside itself; the uninstaller keeps those recordings and the
# folder, and removes the rest.
own=$lab_dir/own
mkdir -p "$own"
[ -n "${recording:-}" ] && cp "$recording" "$own/"
timeout 300 "$lab_wine" "$setup" /S "/D=$(unix_to_windows "$own")"
check "/D= installs in the folder given" test -f "$own/dongdong-recorder.exe"
check "and the entry names it" equal "$(entry=$(uninstall_entry) && value InstallLocation)" \
    "\"$(unix_to_windows "$own")\""
timeout 60 "$lab_wine" "$own/uninstall.exe" /S
for _ in $(seq 300); do
    [ -e "$own/uninstall.exe" ] || break
    sleep 0.1
done
check "the uninstaller leaves only the recording in that folder" equal \
    "$(listing "$own")" "$(basename "${recording:-none}") "
check "and that entry is gone too" equal "$(uninstall_entry)" ""

# --- the installer's pages in the user's language: Chinese on a Chinese system, English on
# any other; a picture of each first page is kept in the build folder --------------------------
locales=$(lab_locale zh_CN.UTF-8)
check "a Chinese locale for the installer" test -n "$locales"
for case in "zh_CN.UTF-8:咚咚鸟录音工具 安装" "C.UTF-8:咚咚鸟录音工具 Setup"; do
    locale=${case%%:*}
    title=${case#*:}
    LOCPATH=$locales LC_ALL=$locale LANG=$locale timeout 120 "$lab_wine" "$setup" &
    shown=$!
    page=$("$lab_ddlab" window find "$title" --exact --timeout 30)
    check "under $locale the installer's window is titled $title" test -n "$page"
    if [ -n "$page" ]; then
        shot="$build/screenshots/installer $locale.png"
        check "a screenshot of its first page under $locale" lab_screenshot "$page" "$shot" &&
            echo "  $shot"
    fi
    kill "$shown" 2>/dev/null
    wait "$shown" 2>/dev/null
done

e2e_finish
