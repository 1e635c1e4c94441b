#!/usr/bin/env bash
# SIGTERM at random moments of the first 3 seconds of a start: a scripted
# session with pop-ups pending, a 2,000-entry whitelist, and every other try
# a first run whose message box is open. Each time the program must end
# within 2 seconds with status 0, its log must end with the end-of-session
# line, Whitelst.txt must be byte for byte as before or the complete new list
# (every old entry in order, then those added), and the stored total must be
# the number of pop-ups it closed.
#
#   exit_stress.sh BIN_DIR [TRIES]     (CI runs 12; run 200 or more by hand)
set -euo pipefail

bin=$1
tries=${2:-${VELTRAX_STRESS_TRIES:-20}}
work=$(mktemp -d)
pid=
cleanup() {
    # Only the copy this script started, by its id.
    if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL (try $try, SIGTERM after ${delay} ms): $*" >&2
    [ -f "$home/Veltrax.Log" ] && tail -5 "$home/Veltrax.Log" | sed 's/^/  log: /' >&2
    exit 1
}
now_ms() { date +%s%3N; }

export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
unset DISPLAY WAYLAND_DISPLAY

for ((i = 0; i < 2000; i++)); do printf 'http://www.site%d.example.test/page.html\r\n' "$i"; done \
    >"$work/Whitelst.txt"
{
    echo '{"windows":[{"hwnd":1,"url":"http://news.test/","title":"News","opener":false},'
    echo '{"hwnd":2,"url":"https://www.paypal.com/checkout","title":"Pay","opener":true,"open_ms":300},'
    for ((h = 10; h < 40; h++)); do
        echo "{\"hwnd\":$h,\"url\":\"http://ads$h.test/pop\",\"title\":\"Ad\",\"opener\":true,\"open_ms\":$(((h - 10) * 90))},"
    done
    echo '{"hwnd":99,"url":"http://late.test/","opener":true,"open_ms":2500}]}'
} >"$work/session.json"

# Whether process $1 has its SIGTERM handler in place (bit 15 of SigCgt).
catches_term() {
    local mask
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$mask" ] && (((0x$mask >> 14) & 1))
}

try=0 delay=0 home=
for ((try = 1; try <= tries; try++)); do
    home="$work/home$try"
    mkdir -p "$home"
    cp "$work/Whitelst.txt" "$work/session.json" "$home/"
    if ((try % 2 == 0)); then
        VELTRAX_HOME="$home" "$bin/veltrax-settings" set firstRun 2
    fi
    delay=$((RANDOM % 3000))
    start=$(now_ms)
    VELTRAX_HOME="$home" VELTRAX_BROWSER="script:$home/session.json" \
        "$bin/veltrax" /LOG=1 /LOGLEVEL=3 >"$home/out" 2>&1 &
    pid=$!
    # A signal before the program's first instruction cannot be handled by
    # it: the moment counts from when it can.
    until catches_term "$pid"; do
        kill -0 "$pid" 2>/dev/null || fail "veltrax ended by itself: $(cat "$home/out")"
        sleep 0.005
    done
    left=$((start + delay - $(now_ms)))
    ((left > 0)) && sleep "$((left / 1000)).$(printf '%03d' $((left % 1000)))"
    kill -TERM "$pid"
    sent=$(now_ms)
    while kill -0 "$pid" 2>/dev/null && (($(now_ms) - sent < 2000)); do sleep 0.01; done
    kill -0 "$pid" 2>/dev/null && fail "still running 2 s after SIGTERM"
    status=0
    wait "$pid" || status=$?
    pid=
    ((status == 0)) || fail "exit status $status"

    if ! cmp -s "$work/Whitelst.txt" "$home/Whitelst.txt"; then
        size=$(stat -c %s "$work/Whitelst.txt")
        (($(stat -c %s "$home/Whitelst.txt") > size)) &&
            cmp -s -n "$size" "$work/Whitelst.txt" "$home/Whitelst.txt" ||
            fail "Whitelst.txt lost or changed entries"
        [ "$(tail -c 2 "$home/Whitelst.txt" | od -An -tx1 | tr -d ' ')" = 0d0a ] ||
            fail "Whitelst.txt cut short"
    fi
    tail -1 "$home/Veltrax.Log" | grep -q -- '^---END SESSION-' || fail "the end-of-session line is not last"
    closed=$(grep -c '^quit ' "$home/session.json.journal" 2>/dev/null || true)
    last=$(VELTRAX_HOME="$home" "$bin/veltrax-settings" get last) || fail "\"last\" was not stored"
    [ "$last" = "${closed:-0}" ] || fail "\"last\" is $last but $closed pop-ups were closed"
    rm -rf "$home"
done
echo "PASS: $tries starts ended by SIGTERM"
