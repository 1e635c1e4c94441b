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
work=$(mktemp -d)
pids=()
cleanup() {
    # End only what this script started, newest first.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
        kill -9 "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/veltrax.out" ] && grep -v "^ALSA" "$work/veltrax.out" | sed "s/^/  veltrax: /" >&2
    [ -n "${VELTRAX_KEEP_LOG:-}" ] && cp "$VELTRAX_HOME/Veltrax.Log" "$VELTRAX_KEEP_LOG" 2>/dev/null
    exit 1
}
wait_for() { # seconds, command...
    local limit=$1; shift
    for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
    return 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export VELTRAX_HOME="$work/veltrax"
mkdir -p "$HOME" "$VELTRAX_HOME"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

trayer --edge bottom --align right --widthtype pixel --width 200 --height 24 >/dev/null 2>&1 &
pids+=($!)

"$bin/veltrax-demo-server" >"$work/server.out" &
pids+=($!)
wait_for 5 test -s "$work/server.out" || fail "the page server did not start"
site=$(head -1 "$work/server.out")

"$bin/veltrax-browser" --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --disable-popup-blocking about:blank >/dev/null 2>&1 &
pids+=($!)
wait_for 30 test -s "$VELTRAX_HOME/browser/DevToolsActivePort" || fail "Chromium did not start"
devtools=$(head -1 "$VELTRAX_HOME/browser/DevToolsActivePort")

# A user who has run Veltrax before: no first-run message.
"$bin/veltrax-settings" set firstRun 2

"$bin/veltrax" ${VELTRAX_ARGS:-} >"$work/veltrax.out" 2>&1 &
veltrax=$!
pids+=($veltrax)
wait_for 10 sh -c 'xdotool search --onlyvisible --name "^VeltraxXP-Free v2.0.0$" >/dev/null' || fail "no main window"

# A page the user opens opens a pop-up; Veltrax closes it.
curl -fsS -X PUT "http://127.0.0.1:$devtools/json/new?${site}opener.html?to=/popup.html" >/dev/null
wait_for 15 grep -q "closed pop-up ${site}popup.html" "$work/veltrax.out" ||
    fail "the pop-up was not closed; the browser shows: $(curl -fsS "http://127.0.0.1:$devtools/json/list" | grep '"url"')"
list_tabs() { curl -fsS "http://127.0.0.1:$devtools/json/list"; }
wait_for 5 sh -c "! curl -fsS http://127.0.0.1:$devtools/json/list | grep -q '\"url\": \"${site}popup.html'" ||
    fail "the pop-up is still open"
list_tabs | grep -q '"url": ".*opener.html' || fail "the user's tab was closed"

# The tray icon sits in trayer's panel.
icon=$(xwininfo -root -tree | grep '"Veltrax": ("veltrax" "Veltrax")' | grep -E ' 2[0-9]x2[0-9]\+' | head -1)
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
