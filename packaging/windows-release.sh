# shellcheck shell=bash
# What the Windows release scripts (windows-zip.sh, windows-installer.sh) share: the version
# and the check that the exe is the 32-bit release. Sourced; sets source_dir and version, or
# ends the script saying why.
#   windows_release <script name> <dongdong-recorder.exe>
windows_release() {
    source_dir=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)
    version=$(sed -n 's/^project(dongdong-recorder VERSION \([0-9.]*\).*/\1/p' \
        "$source_dir/CMakeLists.txt")
    if [ -z "$version" ]; then
        echo "$1: no version in $source_dir/CMakeLists.txt" >&2
        exit 1
    fi
    if ! file -b "$2" | grep -q '^PE32 executable.*Intel 80386'; then
        echo "$1: $2 is not a 32-bit Windows executable: $(file -b "$2")" >&2
        exit 1
    fi
}

# windows_source_time: the time the release's files carry, the last commit's unless
# SOURCE_DATE_EPOCH says otherwise, so that two builds of one commit give the same bytes.
windows_source_time() {
    printf '@%s\n' "${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)}"
}
