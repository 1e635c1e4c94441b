#!/usr/bin/env bash
# Runs the Windows DevTools test program under Wine against a headless
# Chromium of this machine, started here on 127.0.0.1 with a port of its
# choosing and ended here, by its process id.
#   win32_devtools_chromium.sh EMULATOR PROGRAM
set -uo pipefail
emulator=$1
program=$2

if ! command -v chromium >/dev/null 2>&1; then
    echo "SKIPPED: chromium is not installed (apt-get install chromium); the DevTools source was not tried against a browser"
    exit 77
fi

work=$(mktemp -d)
chmod 700 "$work"
pid=""
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -9 "$pid" 2>/dev/null
    fi
    [ -n "$pid" ] && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" chromium \
    --headless=new --no-sandbox --disable-gpu --no-first-run --disable-sync \
    --disable-background-networking --disable-component-update --disable-popup-blocking \
    --disable-background-timer-throttling --disable-renderer-backgrounding \
    --disable-backgrounding-occluded-windows \
    --remote-debugging-address=127.0.0.1 --remote-debugging-port=0 \
    --user-data-dir="$work/profile" about:blank >/dev/null 2>&1 &
pid=$!

port=""
for _ in $(seq 600); do
    if [ -s "$work/profile/DevToolsActivePort" ]; then
        port=$(head -n 1 "$work/profile/DevToolsActivePort")
        [ -n "$port" ] && break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$port" ]; then
    echo "FAILED: chromium did not come up with a DevTools port"
    exit 1
fi
echo "chromium $pid on 127.0.0.1:$port"

VELTRAX_TEST_DEVTOOLS_PORT=$port "$emulator" "$program"
