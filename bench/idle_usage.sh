#!/usr/bin/env bash
# CPU and memory of an idle veltrax against a headless Chromium with 10 open
# tabs, scanning every 100 ms, over 60 seconds (Xvfb gives it a display).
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
cpu() { awk '{ print $14 + $15 }' "/proc/$veltrax/stat"; }
start=$(cpu)
peak=0
for _ in $(seq "$seconds"); do
    sleep 1
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$veltrax/status")
    [ "$rss" -gt "$peak" ] && peak=$rss
done
used=$(($(cpu) - start))
echo "tabs: $(list_tabs | grep -c '"type": "page"'), interval: 100 ms, over ${seconds} s"
awk -v u="$used" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "veltrax CPU: %.1f %% of one core\n", 100 * u / t / s }'
echo "veltrax resident memory: $((rss / 1024)) MiB now, $((peak / 1024)) MiB at most"
