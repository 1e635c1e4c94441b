#!/usr/bin/env bash
# The command line before any window: --help and --version print and end with
# status 0, without a desktop; a start without a desktop session says so in
# one sentence and ends with status 2; so does an unreadable scripted session,
# and so does a start without a home folder (as root only: an account
# without an entry in the user database).
#
#   command_line.sh BIN_DIR
set -euo pipefail

bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
export VELTRAX_HOME="$work/home"
nodesk=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

# run EXPECTED_STATUS COMMAND...: stdout in $work/out, stderr in $work/err.
run() {
    local expected=$1 status=0
    shift
    timeout 10 "$@" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" = "$expected" ] || fail "$* ended with status $status, not $expected: $(cat "$work/err")"
}

run 0 "${nodesk[@]}" "$bin/veltrax" --help
grep -q '^Usage: veltrax' "$work/out" || fail "--help printed: $(cat "$work/out")"
grep -q -- '/LOGLEVEL=' "$work/out" || fail "--help does not name the log switches"
[ ! -s "$work/err" ] || fail "--help wrote to stderr: $(cat "$work/err")"
run 0 "${nodesk[@]}" "$bin/veltrax" /LOG=1 -h
grep -q '^Usage: veltrax' "$work/out" || fail "-h printed: $(cat "$work/out")"

run 0 "${nodesk[@]}" "$bin/veltrax" --version
[ "$(cat "$work/out")" = "veltrax 2.0.0" ] || fail "--version printed: $(cat "$work/out")"

run 0 "${nodesk[@]}" "$bin/veltrax-settings" --help
grep -q '^usage: veltrax-settings' "$work/out" || fail "veltrax-settings --help printed: $(cat "$work/out")"
run 0 "${nodesk[@]}" "$bin/veltrax-settings" --version
[ "$(cat "$work/out")" = "veltrax-settings 2.0.0" ] || fail "veltrax-settings --version: $(cat "$work/out")"

run 2 "${nodesk[@]}" "$bin/veltrax"
[ "$(wc -l <"$work/err")" = 1 ] || fail "not one sentence: $(cat "$work/err")"
grep -q 'needs a desktop session' "$work/err" || fail "no-display message: $(cat "$work/err")"
grep -q 'QT_QPA_PLATFORM=offscreen' "$work/err" || fail "the message does not say how to run headless"
[ ! -e "$VELTRAX_HOME/registry.sqlite3" ] || fail "a start without a desktop wrote settings"

run 2 "${nodesk[@]}" DISPLAY=:97 "$bin/veltrax"
grep -q 'the display :97 cannot be reached' "$work/err" || fail "unreachable display: $(cat "$work/err")"

run 2 env QT_QPA_PLATFORM=offscreen VELTRAX_BROWSER="script:$work" "$bin/veltrax"
grep -q "cannot read the script $work: Is a directory" "$work/err" || fail "script folder: $(cat "$work/err")"
# No HOME and no entry in the user database: no shared folder such as /tmp
# stands in for the home; the programs refuse, saying what to set.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    # An account of no one's: no entry, and nothing of its own in /tmp yet.
    uid=$((60000 + RANDOM % 5000))
    while getent passwd "$uid" >/dev/null || [ -n "$(find /tmp /var/tmp -maxdepth 3 -uid "$uid" 2>/dev/null)" ]; do
        uid=$((uid + 1))
    done
    homeless=(setpriv --reuid="$uid" --regid="$uid" --clear-groups
        env -u HOME -u VELTRAX_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME
        -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen VELTRAX_BROWSER=script:/dev/null)
    run 2 "${homeless[@]}" "$bin/veltrax"
    grep -q 'set HOME to a folder of your own' "$work/err" || fail "no home: $(cat "$work/err")"
    run 3 "${homeless[@]}" "$bin/veltrax-settings" get timer
    grep -q 'set HOME' "$work/err" || fail "veltrax-settings without a home: $(cat "$work/err")"
    [ -z "$(find /tmp /var/tmp -maxdepth 3 -uid "$uid" 2>/dev/null)" ] ||
        fail "a start without a home left files in a shared folder"
fi
echo "PASS: command line"
