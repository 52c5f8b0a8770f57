#!/usr/bin/env bash
# Inspects a built Linux program without running it: the hardening the build pins (top
# CMakeLists.txt), whatever the compiler's defaults. A position-independent executable, full
# RELRO (a GNU_RELRO segment, and every symbol bound at start so that all of it can be made
# read-only), and the stack protector. Reads only the ELF headers, the dynamic section and the
# dynamic symbols, so it holds for a stripped copy too (the package test runs it on the
# installed program).
#   tests/e2e/check_linux_binary.sh <program>
set -uo pipefail
program=${1:?usage: check_linux_binary.sh <program>}
[ -f "$program" ] || { echo "check_linux_binary: no $program" >&2; exit 1; }
if ! header=$(readelf -h -W "$program"); then
    echo "check_linux_binary: readelf cannot read $program" >&2
    exit 1
fi
dynamic=$(readelf -d -W "$program")
segments=$(readelf -l -W "$program")
symbols=$(readelf --dyn-syms -W "$program")

# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

echo "$(basename "$program"): $(stat -c %s "$program") bytes"
grep -E '^ *Type:' <<<"$header" | sed 's/^ */  /'
grep -E '\((FLAGS|FLAGS_1|BIND_NOW)\)' <<<"$dynamic" | sed 's/^ *0x[0-9a-f]* */  /'

# A PIE is an ELF of type DYN, as a shared library is; the linker marks it apart with the PIE
# flag in FLAGS_1.
check "ELF type DYN" grep -qE '^ *Type: +DYN ' <<<"$header"
check "PIE flag (FLAGS_1)" grep -qE '\(FLAGS_1\).*\<PIE\>' <<<"$dynamic"
check "GNU_RELRO segment" grep -qE '^ *GNU_RELRO ' <<<"$segments"
# Without it the relocations of lazily bound symbols stay writable: RELRO is then partial.
check "bound at start (BIND_NOW, or NOW in FLAGS_1): full RELRO" grep -qE \
    '\(BIND_NOW\)|\(FLAGS\).*\<BIND_NOW\>|\(FLAGS_1\).*\<NOW\>' <<<"$dynamic"
# Compiled with the stack protector: the canary's failure handler is called, so imported.
check "stack protector (__stack_chk_fail imported)" grep -qE \
    ' UND +__stack_chk_fail(@|$)' <<<"$symbols"

e2e_finish
