#!/usr/bin/env bash
# Inspects a built Windows executable without running it (e2e_wine.sh runs it): its format and
# machine, a GUI program, the loader's protections it asks for, its resources (icon, version
# information, manifest), the version strings, and that it imports only DLLs every Windows has.
#   tests/e2e/check_windows_exe.sh <exe> <i686|x86_64>
set -uo pipefail
exe=$1
arch=$2
# shellcheck source=checks.sh
source "$(dirname "$0")/checks.sh"

objdump=$arch-w64-mingw32-objdump
case $arch in
i686) format=pei-i386 machine=i386 ;;
x86_64) format=pei-x86-64 machine=i386:x86-64 ;;
*) echo "check_windows_exe: unknown architecture '$arch'" >&2; exit 2 ;;
esac
[ -f "$exe" ] || { echo "check_windows_exe: no $exe" >&2; exit 1; }
headers=$("$objdump" -p "$exe") || { echo "check_windows_exe: $objdump cannot read $exe" >&2; exit 1; }

echo "$(basename "$exe"): $(stat -c %s "$exe") bytes"
check "file format $format" grep -q "file format $format\$" <<<"$headers"
check "machine $machine" grep -q "^architecture: $machine," <<<"$("$objdump" -f "$exe")"
if [ "$arch" = i686 ]; then
    check "PE32, not PE32+" grep -q "^Magic[[:space:]]*010b" <<<"$headers"
fi
check "GUI subsystem (no console window)" grep -q "^Subsystem[[:space:]]*00000002" <<<"$headers"

# The loader's protections, pinned by the build rather than left to the linker's defaults:
# DYNAMIC_BASE (0x40) loads it at a random address, NX_COMPAT (0x100) never runs its data, and
# on PE32+ HIGH_ENTROPY_VA (0x20) lets that address lie anywhere in the 64-bit space.
dll_characteristics=$(awk '$1 == "DllCharacteristics" {print $2}' <<<"$headers")
echo "DllCharacteristics: 0x${dll_characteristics:-none}"
has_dll_characteristic() {
    [ -n "$dll_characteristics" ] && (((16#$dll_characteristics & $1) != 0))
}
check "DYNAMIC_BASE (address space layout randomisation)" has_dll_characteristic 0x40
check "NX_COMPAT (data execution prevention)" has_dll_characteristic 0x100
if [ "$arch" = x86_64 ]; then
    check "HIGH_ENTROPY_VA (64-bit randomisation)" has_dll_characteristic 0x20
fi
# A random address needs the base relocations (data directory entry 5): an exe without them
# stays where it was linked.
has_base_relocations() {
    awk '$1 == "Entry" && $2 == 5 && $4 != "00000000" {n++} END {exit !n}' <<<"$headers"
}
check "base relocations kept" has_base_relocations

# The resource directory's type table: RT_ICON 3, RT_GROUP_ICON 14, RT_VERSION 16,
# RT_MANIFEST 24.
types=$(awk '/The .rsrc Resource Directory/ {on = 1} on && /^0[0-9a-f]+   Entry: ID:/ {print $4}' <<<"$headers" | tr '\n' ' ')
check "resources: icon, icon group, version, manifest" equal "$types" \
    "0x000003, 0x00000e, 0x000010, 0x000018, "

# The version information holds UTF-16LE strings, each key followed by its value (with up to
# two bytes of alignment between); grep them as byte patterns.
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/\([0-9a-f][0-9a-f]\)/\\x\1/g; s/ //g'; }
has_string() { # key, value
    LC_ALL=C grep -qaP "$(utf16 "$1")\\x00\\x00(\\x00\\x00)?$(utf16 "$2")\\x00\\x00" "$exe"
}
version_strings=(
    "ProductName=咚咚鸟 录音工具"
    "Comments=咚咚鸟"
    "FileVersion=1.2.0.0"
    "ProductVersion=1.2.0.0"
)
for pair in "${version_strings[@]}"; do
    check "version string $pair" has_string "${pair%%=*}" "${pair#*=}"
done
check "a file description that names playback and saving by time" \
    bash -c "LC_ALL=C grep -qaP '$(utf16 FileDescription)\\x00\\x00(\\x00\\x00)?$(utf16 "录音并回放")' '$exe'"
# The fixed part: signature 0xFEEF04BD, structure version 1.0, then file and product version
# 1.2.0.0 as two pairs of 32-bit words (1,2 then 0,0).
check "fixed file and product version 1.2.0.0" bash -c \
    "LC_ALL=C grep -qaP '\\xbd\\x04\\xef\\xfe\\x00\\x00\\x01\\x00(\\x02\\x00\\x01\\x00\\x00\\x00\\x00\\x00){2}' '$exe'"

# The manifest as the loader reads it: the bytes of the RT_MANIFEST (24) resource, which the
# resource directory gives as an address in memory and a size; the .rsrc section's place in
# memory and in the file turns that address into an offset in the file.
read -r manifest_rva manifest_size < <(awk '
    /^[0-9a-f]+   Entry: ID:/ {type = $4}
    type == "0x000018," && /Leaf: Addr:/ {sub(",", "", $4); sub(",", "", $6); print $4, $6; exit}' \
    <<<"$headers")
image_base=$(awk '$1 == "ImageBase" {print $2}' <<<"$headers")
read -r rsrc_vma rsrc_file_offset < <("$objdump" -h "$exe" | awk '$2 == ".rsrc" {print $4, $6}')
manifest=""
if [ -n "$manifest_rva" ] && [ -n "$image_base" ] && [ -n "$rsrc_vma" ]; then
    offset=$((manifest_rva - (16#$rsrc_vma - 16#$image_base) + 16#$rsrc_file_offset))
    manifest=$(tail -c +$((offset + 1)) "$exe" | head -c $((manifest_size)))
fi
well_formed() { [ -n "$manifest" ] && xmllint --noout - <<<"$manifest"; }
check "manifest resource found, well-formed XML" well_formed
# manifest_value <step>...: the text of an element or attribute of the manifest; each step is
# an element as namespace:name (the name after the last colon), or a last @attribute. An
# element counts only in its own namespace, as for the loader.
manifest_value() {
    local path="" step
    for step; do
        case $step in
        @*) path+="/$step" ;;
        *) path+="/*[local-name()='${step##*:}' and namespace-uri()='${step%:*}']" ;;
        esac
    done
    xmllint --xpath "string($path)" - <<<"$manifest" 2>/dev/null
}
v1=urn:schemas-microsoft-com:asm.v1
v3=urn:schemas-microsoft-com:asm.v3
check "manifest asks for common controls 6" equal \
    "$(manifest_value $v1:assembly $v1:dependency $v1:dependentAssembly $v1:assemblyIdentity @name)" \
    Microsoft.Windows.Common-Controls
check "manifest runs as invoker" equal "$(manifest_value $v1:assembly $v3:trustInfo $v3:security \
    $v3:requestedPrivileges $v3:requestedExecutionLevel @level)" asInvoker
check "manifest: long-path aware" equal "$(manifest_value $v1:assembly $v3:application \
    $v3:windowsSettings http://schemas.microsoft.com/SMI/2016/WindowsSettings:longPathAware)" true
# Per-monitor DPI aware: without it Windows stretches the window's bitmap on a scaled display
# and everything is blurred. dpiAware is what systems older than Windows 10 1607 read.
check "manifest: per-monitor DPI aware (v2 first)" equal "$(manifest_value $v1:assembly \
    $v3:application $v3:windowsSettings \
    http://schemas.microsoft.com/SMI/2016/WindowsSettings:dpiAwareness)" "PerMonitorV2, PerMonitor"
check "manifest: DPI aware on older systems" equal "$(manifest_value $v1:assembly \
    $v3:application $v3:windowsSettings \
    http://schemas.microsoft.com/SMI/2005/WindowsSettings:dpiAware)" "true/pm"

# Linked statically: nothing beyond the system's own DLLs, no MinGW runtime beside the exe.
dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
echo "imports: $(tr '\n' ' ' <<<"$dlls")"
check "imports some DLLs" test -n "$dlls"
system='^(kernel32|user32|gdi32|comctl32|comdlg32|winmm|shell32|ole32|oleaut32|advapi32|shlwapi|uxtheme|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|ws2_32|version)\.dll$'
others=$(grep -vE "$system" <<<"$dlls" | tr '\n' ' ')
check "only system DLLs imported" equal "$others" ""
check "no MinGW runtime DLL" bash -c "! grep -qE 'libstdc|libgcc|libwinpthread' <<<'$dlls'"

e2e_finish
