#!/usr/bin/env bash
# The Windows release at 100 %, 150 % and 200 % display scale, under Wine on a private X server
# with a window manager, in one Wine prefix whose DPI (LogPixels) is set for each case:
#   - the Win32 window layer at that DPI (window_dpi_win32_test.exe, which carries the
#     program's manifest): per-monitor aware, the client area, each control and the fonts the
#     design's times the scale, no caption clipped, and WM_DPICHANGED laid out again;
#   - the real executable, measured from outside: its X window (the client area; the window
#     manager draws the frame) is the one at 96 DPI times the scale, within a pixel.
#   tests/e2e/wine_dpi.sh <Windows build dir>   (WINE names the loader that runs it)
set -uo pipefail
build=$(cd "$1" && pwd)
exe="$build/dongdong-recorder.exe"
dpi_test="$build/tests/win32/window_dpi_win32_test.exe"
# shellcheck source=../lab/lab.sh
source "$(dirname "$0")/../lab/lab.sh"
# shellcheck source=e2e_common.sh
source "$(dirname "$0")/e2e_common.sh"

e2e_need_built wine_dpi "$exe" "$dpi_test"

# The cases: the DPI the prefix is set to, and the scale the window must take, in percent.
cases=(96:100 144:150 192:200)

lab_start || exit 1
started=$SECONDS
lab_wine_start || exit 1
echo "Wine prefix made in $((SECONDS - started)) s"
cd "$lab_dir" || exit 1
cp "$exe" "$lab_dir/"

# Wine reads the DPI from the user's desktop settings when a program starts.
set_dpi() {
    "$lab_wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
        >/dev/null 2>&1
}

# within_a_pixel <measured> <at 96 DPI> <percent>
within_a_pixel() {
    local want=$(($2 * $3))
    local got=$(($1 * 100))
    if [ $((got - want)) -gt 100 ] || [ $((want - got)) -gt 100 ]; then
        echo "  got $1, want $2 x $3 % = $((want / 100)).$((want % 100))" >&2
        return 1
    fi
}

base_width="" base_height=""
for case in "${cases[@]}"; do
    dpi=${case%%:*}
    percent=${case#*:}
    echo "---- $dpi DPI ($percent %)"
    check "the prefix is set to $dpi DPI" set_dpi "$dpi"

    began=$SECONDS
    log="$lab_dir/dpi-$dpi.log"
    (cd "$(dirname "$dpi_test")" && DD_DISPLAY_DPI=$dpi timeout 120 "$lab_wine" "$dpi_test" \
        --gtest_color=no) >"$log" 2>&1
    status=$?
    cat "$log"
    # A loader that ran nothing exits 0 too: the pass needs GoogleTest's own summary.
    check "the window layer at $dpi DPI passes ($((SECONDS - began)) s)" bash -c \
        "[ $status -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' '$log' && ! grep -q '^\[  FAILED  \]' '$log'"

    "$lab_wine" "$lab_dir/dongdong-recorder.exe" 2>"$lab_dir/app-$dpi.err" &
    app=$!
    win=$(lab_find_window)
    check "the program's window appears at $dpi DPI" test -n "$win"
    if [ -n "$win" ]; then
        read -r width height < <("$lab_ddlab" window size "$win")
        echo "client area at $dpi DPI: ${width}x$height"
        shot="$build/screenshots/wine $dpi dpi.png"
        check "a screenshot at $dpi DPI" lab_screenshot "$win" "$shot" && echo "  $shot"
        if [ "$percent" = 100 ]; then
            base_width=$width base_height=$height
        elif [ -n "$base_width" ]; then
            check "its width is the 100 % one times $percent %" \
                within_a_pixel "$width" "$base_width" "$percent"
            check "its height is the 100 % one times $percent %" \
                within_a_pixel "$height" "$base_height" "$percent"
        fi
        wmctrl -i -c "$win"
    else
        cat "$lab_dir/app-$dpi.err" >&2
    fi
    e2e_wait "$app"
    check "the program ends after a close at $dpi DPI" equal "$e2e_status" 0
done

e2e_finish
