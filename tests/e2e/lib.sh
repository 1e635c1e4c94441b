# Shared by the desktop tests and benchmarks: a virtual desktop with trayer
# as the notification area, the demo page server, a headless Chromium started
# by veltrax-browser, and veltrax. Every process started here is ended, by
# its id, when the script exits. Needs $bin; sourcing it starts the desktop,
# start_veltrax starts the program.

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

# Starts veltrax for a user who has run it before (no first-run message).
launch_veltrax() {
    "$bin/veltrax-settings" set firstRun 2
    "$bin/veltrax" ${VELTRAX_ARGS:-/LOG=1 /LOGLEVEL=3} >"$work/veltrax.out" 2>&1 &
    veltrax=$!
    pids+=($veltrax)
}

# Starts veltrax as launch_veltrax does and waits until its window shows,
# that is until its start-up has run.
start_veltrax() {
    launch_veltrax
    wait_for 10 sh -c 'xdotool search --onlyvisible --name "^VeltraxXP-Free v2.0.0$" >/dev/null' ||
        fail "no main window"
}

list_tabs() { curl -fsS "http://127.0.0.1:$devtools/json/list"; }
has_tab() { list_tabs | grep -q "\"url\": \"$1"; }
# What a user does: opens a tab at an address.
open_tab() { curl -fsS -X PUT "http://127.0.0.1:$devtools/json/new?$1" >/dev/null; }

# Starts openbox as the window manager and waits until it manages the screen.
start_window_manager() {
    openbox --sm-disable >"$work/openbox.out" 2>&1 &
    pids+=($!)
    wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
        fail "openbox did not start"
}

# The main window's X id, once it shows.
main_window() { xdotool search --onlyvisible --name "^VeltraxXP-Free v2.0.0$" | head -1; }

# Ends veltrax as the desktop session would, and waits for it to be gone.
stop_veltrax() {
    kill -TERM "$veltrax"
    wait_for 15 sh -c "! kill -0 $veltrax 2>/dev/null" || fail "veltrax did not end"
    wait "$veltrax" || fail "veltrax ended with status $?"
}
