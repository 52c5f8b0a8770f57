#!/usr/bin/env bash
# Installs what building, running, testing or packaging the recorder needs on Debian 12 (or a
# derivative), and only what is missing. Uses sudo when not root.
#   tools/setup.sh [run|demo|test|package] [package...]
# run: what building and starting the program needs; demo: that and the private X and sound
# servers `make run` shows the recorder on when there is no display; test (the default): all of
# that and what the suite needs (both sound servers, clang's sanitizers and fuzzer, MinGW-w64,
# Wine); package: the run set, the Debian packaging tools and the 32-bit MinGW-w64 compiler.
# Packages named after the set are installed too.
set -euo pipefail

run_packages=(
    g++ make cmake pkg-config
    qt6-base-dev qt6-qpa-plugins libpulse-dev
    # Qt's Chinese translation, compiled into the program for Qt's own words.
    qt6-translations-l10n
    fonts-arphic-uming
)
demo_packages=(
    pulseaudio pulseaudio-utils
    xvfb xauth xdotool x11-utils imagemagick openbox wmctrl
    # The lab's ddlab, which starts those servers and reads the window's title.
    libgtest-dev libx11-dev
)
test_packages=(
    libx11-dev
    libgtest-dev libgmock-dev googletest
    # PipeWire with its PulseAudio server and session manager: the device tests run on both.
    pipewire pipewire-pulse pipewire-bin wireplumber dbus-daemon
    # The sleep guard's test: the desktop portal and logind mocked on private buses.
    python3-dbusmock
    clang libclang-rt-14-dev llvm-14
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
    # xmllint reads the manifest inside each Windows exe.
    libxml2-utils
    # Wine, 32-bit for the release exe (wine32 is an i386 package) and 64-bit beside it.
    wine wine64 wine32:i386
    # Every script is checked by shellcheck.
    shellcheck
    # The package test: installs the .deb and checks its desktop entry and AppStream data.
    dpkg-dev lintian desktop-file-utils appstream zip
    # The Windows installer, built and then installed and uninstalled under Wine; its Chinese
    # pages are shown under a Chinese locale that the lab compiles from these sources.
    nsis locales
)
# dpkg-shlibdeps (dpkg-dev) for the .deb's dependencies, lintian to check it, zip and NSIS for
# the Windows release (the zip and the installer), and the cross compiler with the GoogleTest
# sources its build configures.
package_packages=(
    dpkg-dev lintian desktop-file-utils appstream zip file nsis
    g++-mingw-w64-i686-posix binutils-mingw-w64 googletest
)

set_name="test"
case "${1:-}" in
run | demo | test | package)
    set_name=$1
    shift
    ;;
esac
case "$set_name" in
run) packages=("${run_packages[@]}") ;;
demo) packages=("${run_packages[@]}" "${demo_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${demo_packages[@]}" "${test_packages[@]}") ;;
package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
esac
extra=("$@")

missing=()
for p in "${packages[@]}" "${extra[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null; then
    echo "setup: these packages are missing and there is no apt-get: ${missing[*]}" >&2
    exit 1
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
update_first=0
# i386 packages (wine32) need the architecture, and package lists that include it.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture for 32-bit Wine"
    $sudo dpkg --add-architecture i386
    update_first=1
fi
[ $update_first -eq 1 ] && $sudo apt-get update
echo "setup: installing ${missing[*]}"
# A fresh machine may have stale or empty package lists.
if ! $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}"; then
    $sudo apt-get update
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        "${missing[@]}"
fi
