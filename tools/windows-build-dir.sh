#!/usr/bin/env bash
# Prints the folder of a Windows build: the one the Linux build folder's CMake cache names
# (DD_WIN32_BUILD_DIR or DD_WIN64_BUILD_DIR, set once where that build is configured), or, before
# it names one, build-win32/ or build-win64/ in the source folder. What `make test`, `make
# windows`, `make package` and tools/soak.sh build into and run from.
#   tools/windows-build-dir.sh <Linux build dir> <32|64>
set -euo pipefail
if [ $# -ne 2 ] || { [ "$2" != 32 ] && [ "$2" != 64 ]; }; then
    echo "usage: $0 <Linux build dir> <32|64>" >&2
    exit 2
fi
dir=$(sed -n "s|^DD_WIN$2_BUILD_DIR:[A-Z]*=||p" "$1/CMakeCache.txt" 2>/dev/null || true)
if [ -z "$dir" ]; then
    dir=$(cd "$(dirname "$0")/.." && pwd)/build-win$2
fi
echo "$dir"
