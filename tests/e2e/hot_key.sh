#!/usr/bin/env bash
# End-to-end hot key on a virtual desktop: a pop-up that opens one second into
# a two-second hold of the hot key (right Shift, the default) survives; one
# that opens a second after the release is closed. X repeats no modifier key,
# so this holds only if the hold itself keeps blocking off.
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

now() { date +%s%N; }
# Sleeps until a number of milliseconds after a start taken with now().
sleep_until() { # start, milliseconds
    local left=$(( ($1 + $2 * 1000000 - $(now)) / 1000000 ))
    ((left > 0)) && sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"
    return 0
}

# A tab of the user's; during the hold, its page opens a pop-up.
open_tab "${site}tab.html"
wait_for 10 has_tab "${site}tab.html" || fail "the user's tab did not open"

pressed=$(now)
xdotool keydown "$shift_r"
sleep_until "$pressed" 1000
open_popup "${site}tab.html" "${site}popup.html?wanted"
wait_for 5 has_tab "${site}popup.html?wanted" || fail "the wanted pop-up did not open"
sleep_until "$pressed" 2000
has_tab "${site}popup.html?wanted" || fail "the pop-up that opened during the hold was closed during it"
released=$(now)
xdotool keyup "$shift_r"

sleep_until "$released" 1000
has_tab "${site}popup.html?wanted" || fail "the pop-up that opened during the hold was closed after it"
open_tab "${site}opener.html?to=/popup.html%3Funwanted"
wait_for 15 grep -q "closed pop-up ${site}popup.html?unwanted" "$work/veltrax.out" ||
    fail "the pop-up opened after the release was not closed"
has_tab "${site}popup.html?wanted" || fail "the wanted pop-up was closed later"
echo "PASS: hot key"
