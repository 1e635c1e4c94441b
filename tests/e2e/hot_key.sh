#!/usr/bin/env bash
# End-to-end hot key on a virtual desktop: a pop-up opened while the hot key
# (right Shift, the default) is held survives; one opened without it is closed.
#
#   hot_key.sh BIN_DIR
set -euo pipefail

bin=$1
source "$(dirname "$0")/lib.sh"
start_veltrax

grep -q "Keyboard is hooked" "$VELTRAX_HOME/Veltrax.Log" || fail "the keyboard observer did not start"
# xdotool adds keys of its own for symbolic names: use the key code.
shift_r=$(xmodmap -pke | awk '$4 == "Shift_R" && !found { print $2; found = 1 }')
[ -n "$shift_r" ] || fail "no right Shift on this keyboard map"

# A tab of the user's; while the hot key is down, its page opens a pop-up.
open_tab "${site}tab.html"
wait_for 10 has_tab "${site}tab.html" || fail "the user's tab did not open"
xdotool keydown "$shift_r"
open_popup "${site}tab.html" "${site}popup.html?wanted"
wait_for 10 has_tab "${site}popup.html?wanted" || fail "the wanted pop-up did not open"
sleep 0.5
xdotool keyup "$shift_r"
sleep 2
has_tab "${site}popup.html?wanted" || fail "the pop-up opened with the hot key was closed"

open_tab "${site}opener.html?to=/popup.html%3Funwanted"
wait_for 15 grep -q "closed pop-up ${site}popup.html?unwanted" "$work/veltrax.out" ||
    fail "the pop-up opened without the hot key was not closed"
has_tab "${site}popup.html?wanted" || fail "the wanted pop-up was closed later"
echo "PASS: hot key"
