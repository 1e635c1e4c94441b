#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

# The fuzz targets need clang's libFuzzer and run for a bounded time.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELTRAX_FUZZ=ON -DVELTRAX_BUILD_BENCH=OFF
cmake --build build-fuzz --target whitelist_reader_fuzz target_table_fuzz
ctest --test-dir build-fuzz -L fuzz --output-on-failure

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRAX_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure
