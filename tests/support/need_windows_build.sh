#!/usr/bin/env bash
# Runs a test of a Windows build when the files it needs are there, and otherwise fails saying
# how to make them: the Windows builds are a step of `make test` before CTest, not tests.
#   tests/support/need_windows_build.sh <build dir> <file in it>... -- <command> [argument...]
set -uo pipefail
if [ $# -lt 3 ]; then
    echo "usage: $0 <build dir> <file in it>... -- <command> [argument...]" >&2
    exit 2
fi
build=$1
shift
missing=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    [ -f "$build/$1" ] || missing+=("$build/$1")
    shift
done
if [ $# -lt 2 ]; then
    echo "usage: $0 <build dir> <file in it>... -- <command> [argument...]" >&2
    exit 2
fi
shift
if [ ${#missing[@]} -gt 0 ]; then
    printf 'FAILED: the Windows build lacks %s\n' "${missing[@]}" >&2
    echo "FAILED: \`make test\` cross-builds it before running CTest; \`make windows-tests\`" \
        "does just that, into the folders DD_WIN32_BUILD_DIR and DD_WIN64_BUILD_DIR name in" \
        "the Linux build's CMake cache." >&2
    exit 1
fi
exec "$@"
