#!/usr/bin/env bash
# Installs the Debian packages Veltrax builds and tests with, when missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libsqlite3-dev
    libboost-dev nlohmann-json3-dev
    clang
    qt6-base-dev libcanberra-dev libx11-dev libxi-dev
    chromium firefox-esr xvfb trayer openbox xdotool x11-utils x11-xserver-utils curl
    libssl-dev
    desktop-file-utils appstream file
)

# The extension's own tests run under node's test runner; any node of 18 or
# later will do, Debian's or one already on the machine.
command -v node >/dev/null 2>&1 || packages+=(nodejs)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
