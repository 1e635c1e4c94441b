#!/usr/bin/env bash
# End-to-end on a virtual desktop: Xvfb, trayer as the notification area, a
# headless Chromium started by veltrax-browser, and veltrax itself. A real
# pop-up must be closed, the tray icon must be there, and ending the program
# (through the tray menu's Exit, or SIGTERM) must leave the whitelist and the
# total written.
#
#   desktop_smoke.sh BIN_DIR exit|sigterm
set -euo pipefail

bin=$1
mode=$2
source "$(dirname "$0")/lib.sh"
start_veltrax

# A page the user opens opens a pop-up; Veltrax closes it.
open_tab "${site}opener.html?to=/popup.html"
wait_for 15 grep -q "closed pop-up ${site}popup.html" "$work/veltrax.out" ||
    fail "the pop-up was not closed; the browser shows: $(list_tabs)"
wait_for 5 lacks_tab "${site}popup.html" || fail "the pop-up is still open"
has_tab "${site}opener.html" || fail "the user's tab was closed"

# The tray icon sits in trayer's panel.
icon=$(xwininfo -root -tree | grep '"Veltrax": ("veltrax" "Veltrax")' | grep -E ' 2[0-9]x2[0-9]\+' | sed -n 1p)
[ -n "$icon" ] || fail "no tray icon"
read -r x y < <(echo "$icon" | awk '{ split($NF, p, "+"); print p[2], p[3] }')

if [ "$mode" = exit ]; then
    # A right click opens the menu; its last item is Exit.
    xdotool mousemove $((x + 11)) $((y + 11)) click 3
    sleep 1
    [ -n "${VELTRAX_SCREENSHOT:-}" ] && import -window root "$VELTRAX_SCREENSHOT"
    xdotool key Up Return
else
    kill -TERM "$veltrax"
fi
wait_for 15 sh -c "! kill -0 $veltrax 2>/dev/null" || fail "veltrax did not end"
wait "$veltrax" || fail "veltrax ended with status $?"

test -f "$VELTRAX_HOME/Whitelst.txt" || fail "Whitelst.txt was not written"
last=$("$bin/veltrax-settings" get last) || fail "\"last\" was not written"
[ "$last" = 1 ] || fail "\"last\" is $last, not 1"
echo "PASS: $mode"
