#!/usr/bin/env bash
# End-to-end "Always on Top" under a window manager (openbox): ticking the box
# makes the window stay above others and clearing it undoes that, on the same
# window, which keeps the keyboard focus.
#
#   on_top.sh BIN_DIR
set -euo pipefail

bin=$1
source "$(dirname "$0")/lib.sh"
start_window_manager
start_veltrax

window=$(main_window)
wait_for 5 sh -c "[ \"\$(xdotool getwindowfocus)\" = $window ]" || fail "the main window does not have the focus"
read -r x y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
above() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
below() { ! above; }

for state in 1 0; do
    # The "Always on Top" box, fifth of the settings.
    xdotool mousemove $((x + 30)) $((y + 160)) click 1
    wait_for 5 sh -c "[ \"\$(\"$bin/veltrax-settings\" get ontop)\" = $state ]" ||
        fail "clicking the box did not store ontop=$state"
    if [ "$state" = 1 ]; then
        wait_for 5 above || fail "the window is not kept above others"
    else
        wait_for 5 below || fail "the window is still kept above others"
    fi
    [ "$(main_window)" = "$window" ] || fail "the main window was replaced by a new one ($(main_window))"
    [ "$(xdotool getwindowfocus)" = "$window" ] || fail "the main window lost the focus"
done
stop_veltrax
echo "PASS: always on top"
