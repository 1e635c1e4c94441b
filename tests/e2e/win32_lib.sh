# Shared by the Windows stage's end-to-end tests, which run veltrax.exe under
# Wine on the stage's display (DISPLAY, WINEPREFIX and a warm wineserver set
# by the stage). Sourcing it makes a folder of the test's own ($work); the
# veltrax.exe started in the background is $pid, ended by its id when the
# script exits, as is anything else the script ends in `cleanup`.

work=$(mktemp -d)
pid=
cleanup() {
    # Only what this script started, by its id.
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    # A browser's helper processes outlive it by a moment and may still write
    # into its profile: try again until they are gone.
    local try
    for try in 1 2 3 4 5 6 7 8 9 10; do
        rm -rf "$work" 2>/dev/null && return 0
        sleep 0.5
    done
    rm -rf "$work"
}
trap cleanup EXIT
step="start"
# Says which step failed, with what veltrax.exe printed ($work/out) and the
# end of its log ($log, when set).
fail() {
    echo "FAIL ($step): $*" >&2
    [ -f "$work/out" ] && grep -v '^ALSA' "$work/out" | sed 's/^/  veltrax: /' >&2
    [ -n "${log:-}" ] && [ -f "$log" ] && tail -8 "$log" | sed 's/^/  log: /' >&2
    exit 1
}
now_ms() { date +%s%3N; }
wait_for() { # milliseconds, command...
    local deadline=$(($(now_ms) + $1))
    shift
    until "$@"; do
        (($(now_ms) < deadline)) || return 1
        sleep 0.05
    done
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
running() { kill -0 "$pid" 2>/dev/null; }
stopped() { ! running; }
# $pid ends by itself within 10 s, with status 0.
ended() {
    wait_for 10000 stopped || fail "still running 10 s after it was asked to end"
    local status=0
    wait "$pid" || status=$?
    pid=
    ((status == 0)) || fail "exit status $status"
}

[ -n "${DISPLAY:-}" ] && [ -n "${WINEPREFIX:-}" ] || fail "run from the Windows stage (DISPLAY, WINEPREFIX)"
export WINEDEBUG=${WINEDEBUG:--all}
