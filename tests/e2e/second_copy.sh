#!/usr/bin/env bash
# A second start on the same profile brings the running copy's window forward
# and ends with status 0; the first copy runs on.
#
#   second_copy.sh BIN_DIR
set -euo pipefail

bin=$1
source "$(dirname "$0")/lib.sh"

# Started in the tray: its window is hidden until something brings it back.
"$bin/veltrax-settings" set firstRun 2
"$bin/veltrax-settings" set runmin 1
"$bin/veltrax" /LOG=1 /LOGLEVEL=3 >"$work/veltrax.out" 2>&1 &
veltrax=$!
pids+=($veltrax)
wait_for 10 grep -q "BuildGoodhWnds\|CheckHooked" "$VELTRAX_HOME/Veltrax.Log" || fail "no start-up"
sleep 0.5
visible() { xdotool search --onlyvisible --name "^VeltraxXP-Free v2.0.0$" >/dev/null; }
! visible || fail "the window shows although it starts in the tray"

status=0
timeout 10 "$bin/veltrax" >"$work/second.out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the second start ended with status $status"
grep -q "already running" "$work/second.out" || fail "the second start said: $(cat "$work/second.out")"
wait_for 5 visible || fail "the running copy's window did not come forward"
kill -0 "$veltrax" || fail "the first copy ended"
[ "$(grep -c 'Form_Load: Veltrax form loading' "$VELTRAX_HOME/Veltrax.Log" || true)" = 1 ] ||
    fail "a second start-up ran"
kill -TERM "$veltrax"
wait_for 5 sh -c "! kill -0 $veltrax 2>/dev/null" || fail "veltrax did not end"
echo "PASS: second copy"
