#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test;
# checks the installed tree and the Debian package; runs the core, settings,
# Qt and browser-extension suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer and the parsers of outside input under libFuzzer
# for a bounded time; then builds the 32-bit Windows target and runs its tests
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

# The Windows stage's compiler and Wine download and unpack while Linux builds.
mkdir -p build-win
bash scripts/windows.sh --install-only >build-win/install.log 2>&1 &
windows_install=$!
windows_installed() {
    wait "$windows_install" || {
        cat build-win/install.log
        exit 1
    }
}

# Optimised lightly and without debug information: the tests need neither,
# and both slow the build. (scripts/deb.sh builds what ships, optimised.)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" \
    -DVELTRAX_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure

# The installed tree, the desktop files and the Debian package (the package
# install waits for the Windows packages above).
windows_installed
bash scripts/install_check.sh build

# clang, for libFuzzer. Unoptimised: it builds in about half the time, and the
# suites and a 6-second fuzz run each are quick enough either way.
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" -DVELTRAX_FUZZ=ON -DVELTRAX_FUZZ_SECONDS=6 \
    -DVELTRAX_BUILD_BENCH=OFF
cmake --build build-sanitize --target veltrax_core_tests veltrax_settings_tests veltrax_app_tests \
    veltrax_extension_unit_tests veltrax_bridge_tests \
    whitelist_reader_fuzz script_loader_fuzz command_line_fuzz ascii_clean_up_fuzz \
    target_table_fuzz bridge_relay_fuzz tab_table_fuzz
build-sanitize/tests/veltrax_core_tests
build-sanitize/tests/veltrax_settings_tests
build-sanitize/tests/veltrax_extension_unit_tests
build-sanitize/tests/veltrax_bridge_tests
QT_QPA_PLATFORM=offscreen build-sanitize/tests/veltrax_app_tests
ctest --test-dir build-sanitize -L fuzz -j2 --output-on-failure

# The 32-bit Windows build, its tests under Wine.
bash scripts/windows.sh
