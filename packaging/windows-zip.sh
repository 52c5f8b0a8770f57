#!/usr/bin/env bash
# Zips the Windows release: the 32-bit exe, a README.txt in Chinese and English and the licence,
# both with CRLF line endings, for Notepad.
#   packaging/windows-zip.sh <dongdong-recorder.exe> <output folder>
# Writes <output folder>/dongdong-recorder-<version>-win32.zip, the version taken from project().
set -euo pipefail
exe=$1
out=$2
# shellcheck source=windows-release.sh
source "$(dirname "$0")/windows-release.sh"
windows_release windows-zip "$exe"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/dongdong-recorder.exe"
# With a byte order mark, so that every Notepad reads it as UTF-8.
{
    printf '\357\273\277'
    sed "s/@PROJECT_VERSION@/$version/; s/\$/\r/" "$source_dir/packaging/README-windows.txt"
} >"$stage/README.txt"
sed 's/$/\r/' "$source_dir/LICENSE" >"$stage/LICENSE.txt"
touch -d "$(windows_source_time)" "$stage"/*
mkdir -p "$out"
zip_file=$(cd "$out" && pwd)/dongdong-recorder-$version-win32.zip
rm -f "$zip_file"
(cd "$stage" && zip -X -9 -q "$zip_file" dongdong-recorder.exe README.txt LICENSE.txt)
echo "windows-zip: $zip_file"
