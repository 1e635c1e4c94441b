#!/usr/bin/env bash
# CPU and memory of an idle veltrax against a headless Chromium with 10 open
# tabs, scanning every 100 ms, over 60 seconds (Xvfb gives it a display).
#
#   bench/idle_usage.sh BIN_DIR [SECONDS]
set -euo pipefail
bin=$1
seconds=${2:-60}
work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
        kill -9 "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export VELTRAX_HOME="$work/veltrax"
mkdir -p "$HOME" "$VELTRAX_HOME"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
"$bin/veltrax-demo-server" >"$work/server.out" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/server.out" ] && break; sleep 0.1; done
site=$(head -1 "$work/server.out")
"$bin/veltrax-browser" --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync about:blank >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -s "$VELTRAX_HOME/browser/DevToolsActivePort" ] && break; sleep 0.1; done
devtools=$(head -1 "$VELTRAX_HOME/browser/DevToolsActivePort")
for i in $(seq 9); do curl -fsS -X PUT "http://127.0.0.1:$devtools/json/new?${site}tab.html?n=$i" >/dev/null; done
"$bin/veltrax-settings" set firstRun 2
"$bin/veltrax-settings" set timer 100
"$bin/veltrax" >/dev/null 2>&1 &
veltrax=$!
pids+=($veltrax)
sleep 5
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$veltrax/stat"; }
start=$(cpu)
peak=0
for _ in $(seq "$seconds"); do
    sleep 1
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$veltrax/status")
    [ "$rss" -gt "$peak" ] && peak=$rss
done
used=$(( $(cpu) - start ))
echo "tabs: 10, interval: 100 ms, over ${seconds} s"
awk -v u="$used" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "veltrax CPU: %.1f %% of one core\n", 100 * u / t / s }'
echo "veltrax resident memory: $((rss / 1024)) MiB now, $((peak / 1024)) MiB at most"
