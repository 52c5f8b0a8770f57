#!/usr/bin/env bash
# Builds the Windows installer of the 32-bit release with NSIS (packaging/windows-installer.nsi):
# the exe and the licence (CRLF, for Notepad) into Program Files, a Start-menu shortcut, an entry
# in Installed apps and an uninstaller.
#   packaging/windows-installer.sh <dongdong-recorder.exe> <output folder>
# Writes <output folder>/dongdong-recorder-<version>-win32-setup.exe, the version taken from
# project().
set -euo pipefail
exe=$1
out=$2
# shellcheck source=windows-release.sh
source "$(dirname "$0")/windows-release.sh"
windows_release windows-installer "$exe"
if ! command -v makensis >/dev/null; then
    echo "windows-installer: makensis is missing (Debian package nsis)" >&2
    exit 1
fi
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/dongdong-recorder.exe"
sed 's/$/\r/' "$source_dir/LICENSE" >"$stage/LICENSE.txt"
touch -d "$(windows_source_time)" "$stage"/*
mkdir -p "$out"
setup=$(cd "$out" && pwd)/dongdong-recorder-$version-win32-setup.exe
rm -f "$setup"
if ! makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" \
    -DICON="$source_dir/resources/icons/dongdong-recorder.ico" -DOUTFILE="$setup" \
    "$source_dir/packaging/windows-installer.nsi" >"$stage/makensis.log" 2>&1; then
    cat "$stage/makensis.log" >&2
    echo "windows-installer: makensis failed" >&2
    exit 1
fi
echo "windows-installer: $setup"
