#!/usr/bin/env bash
# End-to-end first run under a window manager (openbox): the message from the
# author comes first; once it is answered the About window opens and stays
# above the main window that appears after it, and Enter closes it.
# With VELTRAX_SCREENSHOT_DIR set, pictures of both moments are saved there.
#
#   first_run.sh BIN_DIR
set -euo pipefail

bin=$1
source "$(dirname "$0")/lib.sh"
start_window_manager
# xdotool adds keys of its own for symbolic names: use the key code.
return_key=$(xmodmap -pke | awk '$4 == "Return" && !found { print $2; found = 1 }')
[ -n "$return_key" ] || fail "no Return key on this keyboard map"

shot() {
    if [ -n "${VELTRAX_SCREENSHOT_DIR:-}" ]; then
        sleep 0.5  # let the window manager draw its frames
        import -window root "$VELTRAX_SCREENSHOT_DIR/$1.png"
    fi
}
about_window() { xdotool search --all --onlyvisible --pid "$veltrax" --name '^ $' 2>/dev/null | head -1; }
about_gone() { [ -z "$(about_window)" ]; }
# Managed windows from the bottom of the stack to the top.
stacking() { xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'; }
about_above_main() {
    local about main id seen_main=
    about=$(about_window) main=$(main_window)
    [ -n "$about" ] && [ -n "$main" ] || return 1
    about=$(printf '0x%x' "$about") main=$(printf '0x%x' "$main")
    for id in $(stacking); do
        [ "$id" = "$main" ] && seen_main=1
        [ "$id" = "$about" ] && { [ -n "$seen_main" ]; return; }
    done
    return 1
}

# A first run: nothing stored yet.
"$bin/veltrax" /LOG=1 /LOGLEVEL=3 >"$work/veltrax.out" 2>&1 &
veltrax=$!
pids+=($veltrax)
wait_for 10 sh -c 'xdotool search --onlyvisible --name "^Message from the Author$" >/dev/null' ||
    fail "no first-run message"
shot first-run-message
[ -z "$(main_window)" ] || fail "the main window shows before the message is answered"
xdotool key "$return_key"

wait_for 10 sh -c '[ -n "$(xdotool search --onlyvisible --name "^VeltraxXP-Free v2.0.0$")" ]' ||
    fail "no main window after the message"
wait_for 10 about_above_main || fail "the About window is not above the main window: $(stacking)"
sleep 1
about_above_main || fail "the About window went below the main window: $(stacking)"
shot first-run-about

# Enter closes the About window and leaves the main window as it was.
xdotool key "$return_key"
wait_for 5 about_gone ||
    fail "Enter did not close the About window"
[ -n "$(main_window)" ] || fail "the main window went away with the About window"
stop_veltrax
echo "PASS: first run"
