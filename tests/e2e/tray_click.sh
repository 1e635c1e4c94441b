#!/usr/bin/env bash
# End-to-end tray icon: a left click brings the hidden main window back and a
# right click opens the tray menu, each when the button is released, not while
# it is still held.
#
#   tray_click.sh BIN_DIR
set -euo pipefail

bin=$1
source "$(dirname "$0")/lib.sh"
# Started in the tray only: the main window stays hidden until the icon brings it back.
"$bin/veltrax-settings" set runmin 1
launch_veltrax

tray_icon() {
    xwininfo -root -tree | grep '"Veltrax": ("veltrax" "Veltrax")' | grep -E ' 2[0-9]x2[0-9]\+' | sed -n 1p
}
wait_for 10 sh -c "[ -n \"\$(xwininfo -root -tree | grep '\"Veltrax\": (\"veltrax\" \"Veltrax\")' | grep -E ' 2[0-9]x2[0-9]\\+')\" ]" ||
    fail "no tray icon"
read -r x y < <(tray_icon | awk '{ split($NF, p, "+"); print p[2], p[3] }')
wait_for 10 grep -q "Keyboard is hooked" "$VELTRAX_HOME/Veltrax.Log" || fail "the start-up did not finish"
[ -z "$(main_window)" ] || fail "the main window shows although it was to start in the tray"

# The tray menu: a window of ours that no window manager handles, right on
# the root window (the icon is one too, but lives inside the tray).
menu_open() {
    local w info
    for w in $(xdotool search --onlyvisible --pid "$veltrax" 2>/dev/null); do
        info=$(xwininfo -id "$w" -stats -tree 2>/dev/null) || continue
        grep -q "Override Redirect State: yes" <<<"$info" &&
            grep -q "Parent window id: $(xwininfo -root | awk '/Window id:/ { print $4; exit }')" <<<"$info" &&
            return 0
    done
    return 1
}

xdotool mousemove $((x + 11)) $((y + 11))
xdotool mousedown 1
sleep 1
[ -z "$(main_window)" ] || fail "the main window came back while the left button was still down"
xdotool mouseup 1
wait_for 5 sh -c '[ -n "$(xdotool search --onlyvisible --name "^VeltraxXP-Free v2.0.0$")" ]' ||
    fail "releasing the left button did not bring the main window back"

xdotool mousemove $((x + 11)) $((y + 11))
xdotool mousedown 3
sleep 1
menu_open && fail "the tray menu opened while the right button was still down"
xdotool mouseup 3
wait_for 5 menu_open || fail "releasing the right button did not open the tray menu"
# A click anywhere else closes the menu.
xdotool mousemove 1000 20 click 1
menu_closed() { ! menu_open; }
wait_for 5 menu_closed || fail "a click outside did not close the tray menu"
stop_veltrax
echo "PASS: tray click"
