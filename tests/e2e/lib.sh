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

# veltrax-browser offers its Chromium on a private socket, to one client at a
# time. The test link is that client and serves two: Veltrax, on the socket
# where Veltrax looks by default, and the test acting as the user.
mkdir -p -m 700 "$work/run" "$work/run-browser"
export XDG_RUNTIME_DIR="$work/run"
# Containers and CI run these tests as root, where Chromium's sandbox cannot
# work; veltrax-browser then wants that said explicitly.
no_sandbox=()
[ "$(id -u)" != 0 ] || no_sandbox=(--no-sandbox)
XDG_RUNTIME_DIR="$work/run-browser" "$bin/veltrax-browser" --headless --disable-gpu "${no_sandbox[@]}" \
    --disable-background-networking --disable-component-update --disable-sync \
    --disable-popup-blocking about:blank >"$work/browser.out" 2>&1 &
browser=$!
pids+=($browser)
wait_for 30 test -S "$work/run-browser/veltrax/browser.sock" || fail "Chromium did not start"
mkdir -p -m 700 "$work/run/veltrax"
"$bin/veltrax-test-link" relay "$work/run-browser/veltrax/browser.sock" "$work/run/veltrax" >"$work/link.out" &
pids+=($!)
wait_for 5 test -s "$work/link.out" || fail "the test link did not start"
user_link="$work/run/veltrax/user.sock"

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

# The address of every open page, one a line.
list_tabs() { "$bin/veltrax-test-link" list "$user_link"; }
has_tab() { list_tabs | grep -qF "$1"; }
lacks_tab() { ! has_tab "$1"; }
# What a user does: opens a tab at an address.
open_tab() { "$bin/veltrax-test-link" open "$user_link" "$1"; }
# What a page does: the tab at address $1 opens $2 as a pop-up.
open_popup() { "$bin/veltrax-test-link" popup "$user_link" "$1" "$2"; }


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
