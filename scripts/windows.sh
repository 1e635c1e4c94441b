#!/usr/bin/env bash
# The 32-bit Windows stage: installs the mingw-w64 cross compiler and Wine when
# missing, builds build-win/ and runs its tests under Wine, on a virtual X
# display with a window manager and a notification area (Xvfb, openbox and
# trayer) for the tray and session tests.
set -euo pipefail
cd "$(dirname "$0")/.."

stamp() { date +%s; }
report() { printf 'windows stage: %s %ss\n' "$1" "$2"; }

# --- Install -----------------------------------------------------------------
started=$(stamp)
packages=(g++-mingw-w64-i686-posix wine wine32:i386 googletest libboost-dev nlohmann-json3-dev
    cmake ninja-build nsis xvfb trayer openbox xdotool x11-utils)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# apt may be busy with another installer for a while: wait for it, then retry.
apt_get() {
    for _ in $(seq 30); do
        DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=120 "$@" && return 0
        sleep 10
    done
    return 1
}
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
report install $(($(stamp) - started))
# The tests run this part alone early, so that it overlaps the Linux build.
[ "${1:-}" = --install-only ] && exit 0

# --- Build -------------------------------------------------------------------
# Wine lives in a prefix of this build's own; its programs print nothing of
# Wine's unless asked, and see code page 1252 (what the tests expect). The
# shortcuts the installer makes stay out of this machine's desktop menus.
export WINEPREFIX="$PWD/build-win/wine" WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"

# A display of our own for Wine's windows and the tray test.
pids=()
cleanup() {
    # Only what this script started, newest first.
    wineserver -k 2>/dev/null || true
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT
display=""
for n in $(seq 140 199); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY="$display"
# A window manager, as on a desktop: windows come and go at once (without
# one, Wine waits for each hidden window) and the session test finds them.
openbox >/dev/null 2>&1 &
pids+=($!)
trayer --edge bottom --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
    >/dev/null 2>&1 &
pids+=($!)

# One persistent wineserver for the whole stage: without it every Wine start
# waits for Wine's background processes, and ctest crawls.
started=$(stamp)
wineserver -p || true  # one already running for this prefix serves as well
wine cmd /c exit </dev/null >/dev/null 2>&1
report "wine start" $(($(stamp) - started))

started=$(stamp)
# No debug information: it nearly doubles the time of the static links.
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
    -DVELTRAX_WERROR=ON -DVELTRAX_BUILD_BENCH=OFF >/dev/null
cmake --build build-win
report build $(($(stamp) - started))

# Floating point on i686 gives the same sound as on Linux.
if [ -f "build/src/Utopia Minimize.wav" ]; then
    cmp "build/src/Utopia Minimize.wav" "build-win/src/Utopia Minimize.wav"
fi

# The program folder as a user gets it, and its installer.
listing=$(cmake -E tar tf build-win/veltrax-win32.zip)
for f in veltrax.exe veltrax-settings.exe veltrax-bridge.exe veltrax_bridge-chromium.json \
    veltrax_bridge-firefox.json extension/manifest.json extension/background.js extension/lib/watcher.js \
    extension/panel/panel.html extension/_locales/en/messages.json \
    extension/icons/128.png "Utopia Minimize.wav" README.txt; do
    grep -qxF "Veltrax/$f" <<<"$listing" || { echo "veltrax-win32.zip lacks $f" >&2; exit 1; }
done
[ -f build-win/veltrax-setup.exe ] || { echo "veltrax-setup.exe was not built" >&2; exit 1; }

# --- Test --------------------------------------------------------------------
started=$(stamp)
ctest --test-dir build-win --output-on-failure -j2
report test $(($(stamp) - started))
