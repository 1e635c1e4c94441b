#!/usr/bin/env bash
# Until the desktop program lands, this builds the core and runs the scan
# engine's benchmark: one pass over scripted browser windows.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target veltrax_bench
echo "The Veltrax desktop program is not built yet; running the scan engine benchmark."
./build/bench/veltrax_bench
