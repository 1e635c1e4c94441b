#!/usr/bin/env bash
# CPU and memory of an idle veltrax, and the CPU of its browser, against a
# headless Chromium started by veltrax-browser with 10 open tabs, scanning
# every 100 ms, over 60 seconds (Xvfb gives it a display).
#
#   bench/idle_usage.sh BIN_DIR [SECONDS]
set -euo pipefail
bin=$1
seconds=${2:-60}
source "$(dirname "$0")/../tests/e2e/lib.sh"

for i in $(seq 9); do open_tab "${site}tab.html?n=$i"; done
"$bin/veltrax-settings" set timer 100
VELTRAX_ARGS=" " start_veltrax
sleep 5
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# veltrax-browser, its Chromium and every process Chromium started.
tree() { echo "$1"; for child in $(pgrep -P "$1"); do tree "$child"; done; }
tree_cpu() { local sum=0; for p in $(tree "$browser"); do sum=$((sum + $(cpu "$p"))); done; echo $sum; }
start=$(cpu "$veltrax")
browser_start=$(tree_cpu)
peak=0
for _ in $(seq "$seconds"); do
    sleep 1
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$veltrax/status")
    [ "$rss" -gt "$peak" ] && peak=$rss
done
used=$(($(cpu "$veltrax") - start))
browser_used=$(($(tree_cpu) - browser_start))
echo "tabs: $(list_tabs | wc -l), interval: 100 ms, over ${seconds} s"
awk -v u="$used" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "veltrax CPU: %.2f %% of one core\n", 100 * u / t / s }'
awk -v u="$browser_used" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "browser CPU (veltrax-browser and Chromium): %.2f %% of one core\n", 100 * u / t / s }'
echo "veltrax resident memory: $((rss / 1024)) MiB now, $((peak / 1024)) MiB at most"
