#!/usr/bin/env bash
# End-to-end window placement under a window manager (openbox): the main
# window comes back where it was left, restart after restart, instead of
# creeping by the size of the frame the window manager puts around it.
#
#   placement.sh BIN_DIR
set -euo pipefail

bin=$1
source "$(dirname "$0")/lib.sh"
start_window_manager

# Where the main window's inside is on screen, as "X Y".
on_screen() {
    xwininfo -id "$(main_window)" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'
}

# The first run lets the window manager place the window; three restarts must
# put it back in the same place.
places=()
stored=()
for run in 1 2 3 4; do
    start_veltrax
    wait_for 5 sh -c '[ -n "$(xwininfo -id '"$(main_window)"' | grep "Map State: IsViewable")" ]' ||
        fail "run $run: the main window is not viewable"
    places+=("$(on_screen)")
    stop_veltrax
    stored+=("$("$bin/veltrax-settings" get top) $("$bin/veltrax-settings" get left)")
    echo "run $run: on screen at ${places[-1]}, stored top and left ${stored[-1]}"
done
for run in 2 3 4; do
    [ "${places[run - 1]}" = "${places[0]}" ] ||
        fail "restart $((run - 1)) shows the window at ${places[run - 1]}, not at ${places[0]}"
    [ "${stored[run - 1]}" = "${stored[0]}" ] ||
        fail "restart $((run - 1)) stored ${stored[run - 1]}, not ${stored[0]}"
done
echo "PASS: placement"
