#!/usr/bin/env bash
# Installs what is missing, builds, and runs Veltrax with its own Chromium.
#
# With a display: the real window, the tray icon and a visible Chromium
# showing a demo page that opens pop-ups. Without one: Chromium headless, Qt's
# offscreen platform, and each pop-up Veltrax closes printed here, until
# Ctrl+C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target veltrax veltrax-settings veltrax-browser veltrax-demo-server veltrax_assets
bin=build/src

pids=()
stop() {
    trap - INT TERM EXIT
    # Veltrax first, so that it unloads and writes its settings.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
        kill -9 "${pids[i]}" 2>/dev/null || true
    done
}
trap stop EXIT
trap 'exit 0' INT TERM

"$bin/veltrax-demo-server" >build/demo-server.out &
pids+=($!)
for _ in $(seq 50); do [ -s build/demo-server.out ] && break; sleep 0.1; done
demo=$(head -1 build/demo-server.out)

# As root (a container's usual user) Chromium's sandbox cannot work, and
# veltrax-browser runs without it only when told so: this demo browser shows
# nothing but our own page on 127.0.0.1.
no_sandbox=()
[ "$(id -u)" != 0 ] || no_sandbox=(--no-sandbox)

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    # Chromium's own blocker would hide what Veltrax does on the demo page.
    "$bin/veltrax-browser" "${no_sandbox[@]}" --disable-popup-blocking "$demo" >build/browser.log 2>&1 &
    pids+=($!)
    echo "Veltrax is running: its window and tray icon are on your desktop; Chromium shows $demo"
    "$bin/veltrax" 2>build/veltrax.log &
    pids+=($!)
    wait "${pids[-1]}" || true
else
    echo "No display: running headless. Press Ctrl+C to stop."
    "$bin/veltrax-browser" --headless "${no_sandbox[@]}" --disable-gpu --disable-background-networking \
        --disable-component-update --disable-sync --disable-popup-blocking "$demo" >build/browser.log 2>&1 &
    pids+=($!)
    # A user who has seen the first-run message, so that nothing waits for a click.
    seen=0
    "$bin/veltrax-settings" get firstRun >/dev/null 2>&1 || seen=$?
    # 1: never run. A damaged store (3) is left to veltrax, which sets it aside.
    [ "$seen" != 1 ] || "$bin/veltrax-settings" set firstRun 2
    QT_QPA_PLATFORM=offscreen "$bin/veltrax" 2>build/veltrax.log &
    pids+=($!)
    wait "${pids[-1]}" || true
fi
