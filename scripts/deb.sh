#!/usr/bin/env bash
# Builds the Debian package veltrax_VERSION_ARCH.deb into build-deb/:
#   bash scripts/deb.sh
# then: sudo apt-get install ./build-deb/veltrax_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRAX_BUILD_TESTS=OFF \
    -DVELTRAX_BUILD_BENCH=OFF >/dev/null
cmake --build build-deb
(cd build-deb && cpack -G DEB >/dev/null)
ls build-deb/veltrax_*.deb
