#!/usr/bin/env bash
# veltrax.exe under Wine on a scripted session, on the Windows stage's display
# (Xvfb, openbox, trayer; WINEPREFIX and a warm wineserver set by the stage):
#  1. it closes the scripted pop-ups and spares the rest (the Linux program,
#     when built, must reach the same verdicts on the same file), its tray
#     icon docks, comes back when the notification area starts again, and
#     "Exit" from the tray menu, driven with xdotool, ends it with
#     Whitelst.txt and the registry value "last" written;
#  2. WM_CLOSE sent by another program does the same;
#  3. so does the end of the desktop session (WM_QUERYENDSESSION, WM_ENDSESSION);
#  a second start brings the running copy forward and ends, leaving one copy
#  and one tray icon;
#  and WM_CLOSE at random moments of the start-up ends it as promptly;
#  4. with a native headless Chromium (when installed) it closes a real
#     pop-up through the browser's DevTools and spares the page that opened it.
#
#   win32_session.sh BIN_DIR [LINUX_BIN_DIR]
set -euo pipefail

bin=$(cd "$1" && pwd)
linux_bin=${2:-}
source "$(dirname "$0")/win32_lib.sh"
settings() { wine "$bin/veltrax-settings.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }

# The session: a page the user opened, a pop-up of an excluded site, one of
# the whitelist, a pop-up that is no HTML page, and two pop-ups to close.
cat >"$work/session.json" <<'EOF'
{"windows":[
 {"hwnd":11,"url":"http://news.test/","title":"News","opener":false},
 {"hwnd":12,"url":"https://www.paypal.com/checkout","title":"Pay","opener":true,"open_ms":200},
 {"hwnd":13,"url":"http://allowed.test/welcome","title":"Allowed","opener":true,"open_ms":200},
 {"hwnd":14,"url":"http://files.test/report.pdf","title":"Report","opener":true,"html":false},
 {"hwnd":15,"url":"http://ads.test/first","title":"Ad","opener":true,"open_ms":100},
 {"hwnd":16,"url":"http://ads.test/second","title":"Ad","opener":true,"open_ms":1200}
]}
EOF
printf 'http://allowed.test/welcome\r\n' >"$work/Whitelst.txt"
expected=$'quit 15 http://ads.test/first\nquit 16 http://ads.test/second'

# Settings of our own: no first-run message, blocking on.
wine reg delete 'HKCU\Software\Veltrax' /f </dev/null >/dev/null 2>&1 || true
settings set firstRun 2 >/dev/null
settings set enabled 1 >/dev/null

quits() { grep '^quit ' "$1" 2>/dev/null | sort || true; }
closed_all() { [ "$(quits "$home/session.json.journal")" = "$expected" ]; }
started() { grep -q "Keyboard is hooked" "$home/Veltrax.Log" 2>/dev/null; }

total=0
# Starts veltrax.exe on a fresh copy of the session in $home.
launch() {
    home="$work/$1"
    log="$home/Veltrax.Log"
    mkdir -p "$home"
    cp "$work/session.json" "$work/Whitelst.txt" "$home/"
    VELTRAX_HOME="$(windows_path "$home")" \
        VELTRAX_BROWSER="script:$(windows_path "$home/session.json")" \
        wine "$bin/veltrax.exe" /LOG=1 /LOGLEVEL=3 </dev/null >"$work/out" 2>&1 &
    pid=$!
    wait_for 20000 started || fail "the start-up did not finish"
    wait_for 30000 closed_all || fail "closed $(quits "$home/session.json.journal" | tr '\n' ' '), not the two pop-ups"
}
# The program ends by itself within 10 s, with everything stored.
check_unloaded() {
    ended
    total=$((total + 2))
    local last
    last=$(settings get last)
    [ "$last" = "$total" ] || fail "\"last\" is \"$last\", not $total"
    # The whitelist file is written at exit: the start page the settings put
    # first, then the file's own entry, each line ended by CR LF.
    grep -q $'^http://allowed.test/welcome\r$' "$home/Whitelst.txt" || fail "Whitelst.txt lost its entry"
    [ "$(wc -l <"$home/Whitelst.txt")" -ge 2 ] || fail "Whitelst.txt was not written at exit"
    [ "$(tail -c 2 "$home/Whitelst.txt" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "Whitelst.txt cut short"
    tail -1 "$home/Veltrax.Log" | grep -q -- '^---END SESSION-' || fail "the end-of-session line is not last"
    [ "$(grep -c -- '^---END SESSION-' "$home/Veltrax.Log")" = 1 ] || fail "the session ended twice"
}

# --- 1. The tray menu's Exit --------------------------------------------------
step="tray exit"
launch tray
# The icon is a window of Wine's desktop process docked in trayer's panel.
tray_icon() {
    local panel
    panel=$(xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ { print $1; exit }')
    [ -n "$panel" ] || return 1
    xwininfo -tree -id "$panel" | grep '("explorer.exe" "explorer.exe")' | grep -E ' [0-9]+x[0-9]+\+' | sed -n 1p
}
icon=
docked() {
    icon=$(tray_icon) || return 1
    [ -n "$icon" ]
}
wait_for 10000 docked || fail "the tray icon did not dock"
# Explorer starts again: the icons are gone, and the new one says so.
wine "$bin/veltrax_send_message.exe" dropicon </dev/null || fail "the icon could not be taken away"
undocked() { ! docked; }
wait_for 10000 undocked || fail "the tray icon stayed"
wine "$bin/veltrax_send_message.exe" areacreated </dev/null || fail "TaskbarCreated was not sent"
wait_for 10000 docked || fail "the tray icon did not come back when the notification area started again"
read -r x y w h < <(awk '{ split($(NF-1), s, "x"); split(s[2], g, "+"); split($NF, p, "+")
                           print p[2], p[3], s[1], g[1] }' <<<"$icon")
# The tray menu: an override-redirect window of veltrax.exe on the root.
menu_window() {
    local window info
    for window in $(xdotool search --onlyvisible --classname '^veltrax.exe$' 2>/dev/null); do
        info=$(xwininfo -id "$window" -stats 2>/dev/null) || continue
        grep -q "Override Redirect State: yes" <<<"$info" || continue
        awk '/Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
             /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }' <<<"$info"
        return 0
    done
    return 1
}
menu_open() { [ -n "$(menu_window)" ]; }
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
wait_for 5000 menu_open || fail "a right click on the icon did not open the tray menu"
read -r mx my mw mh < <(menu_window)
# "Exit" is the last of the five items.
xdotool mousemove $((mx + mw / 2)) $((my + mh - mh / 10)) click 1
check_unloaded

# --- 2. WM_CLOSE from another program ------------------------------------------
step="WM_CLOSE"
launch close
wine "$bin/veltrax_send_message.exe" close </dev/null || fail "WM_CLOSE could not be sent"
check_unloaded

# --- 3. The end of the desktop session ------------------------------------------
step="session end"
launch session
wine "$bin/veltrax_send_message.exe" endsession </dev/null || fail "the session end was not delivered"
check_unloaded

# --- Two starts ----------------------------------------------------------------
# A start by hand while the logon entry's copy runs: the second brings the
# running copy's window forward and ends. One copy and one tray icon remain,
# and at exit "last" and Whitelst.txt are what that copy leaves.
step="two starts"
settings set runmin 1 >/dev/null
launch twice
shows() { xdotool search --onlyvisible --name '^VeltraxXP-Free v2\.0\.0$' >/dev/null 2>&1; }
! shows || fail "the window shows although it starts in the tray"
second=0
VELTRAX_HOME="$(windows_path "$home")" VELTRAX_BROWSER="script:$(windows_path "$home/session.json")" \
    timeout 60 wine "$bin/veltrax.exe" /LOG=1 /LOGLEVEL=3 </dev/null >"$work/second" 2>&1 || second=$?
((second == 0)) || fail "the second start ended with status $second"
grep -q "already running" "$work/second" || fail "the second start said: $(cat "$work/second")"
wait_for 5000 shows || fail "the running copy's window did not come forward"
running || fail "the first copy ended"
[ "$(grep -c 'Form_Load: Veltrax form loading' "$home/Veltrax.Log")" = 1 ] || fail "a second start-up ran"
icons() {
    local panel
    panel=$(xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ { print $1; exit }')
    xwininfo -tree -id "$panel" | grep '("explorer.exe" "explorer.exe")' | grep -cE ' [0-9]+x[0-9]+\+' || true
}
[ "$(icons)" = 1 ] || fail "$(icons) tray icons, not one"
settings set runmin 0 >/dev/null
wine "$bin/veltrax_send_message.exe" close </dev/null || fail "WM_CLOSE could not be sent"
check_unloaded

# --- Exits at random moments of the start-up -------------------------------------
# WM_CLOSE at a random moment of the first two seconds, every other time
# during a first run (its message box and About window open): the program
# ends within 10 s with the total of what it closed stored and the log ended.
step="exit during start-up"
for try in 1 2 3 4; do
    home="$work/early$try"
    log="$home/Veltrax.Log"
    mkdir -p "$home"
    cp "$work/session.json" "$work/Whitelst.txt" "$home/"
    if ((try % 2 == 0)); then
        wine reg delete 'HKCU\Software\Veltrax' /v firstRun /f </dev/null >/dev/null 2>&1 || true
    else
        settings set firstRun 2 >/dev/null
    fi
    before=$(settings get last)
    VELTRAX_HOME="$(windows_path "$home")" \
        VELTRAX_BROWSER="script:$(windows_path "$home/session.json")" \
        wine "$bin/veltrax.exe" /LOG=1 /LOGLEVEL=3 </dev/null >"$work/out" 2>&1 &
    pid=$!
    sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
    wine "$bin/veltrax_send_message.exe" close </dev/null || fail "WM_CLOSE could not be sent (try $try)"
    wait_for 10000 stopped || fail "still running 10 s after WM_CLOSE (try $try)"
    status=0
    wait "$pid" || status=$?
    pid=
    ((status == 0)) || fail "exit status $status (try $try)"
    closed=$(quits "$home/session.json.journal" | grep -c . || true)
    last=$(settings get last)
    [ "$last" = $((before + closed)) ] || fail "\"last\" is $last, not $before + $closed (try $try)"
    tail -1 "$home/Veltrax.Log" | grep -q -- '^---END SESSION-' || fail "the end-of-session line is not last (try $try)"
    grep -q $'^http://allowed.test/welcome\r$' "$home/Whitelst.txt" || fail "Whitelst.txt lost its entry (try $try)"
done
settings set firstRun 2 >/dev/null

# --- 4. A real pop-up of a native Chromium, through its DevTools ----------------
if command -v chromium >/dev/null && command -v curl >/dev/null; then
    step="DevTools"
    home="$work/devtools"
    log="$home/Veltrax.Log"
    mkdir -p "$home/pages" "$home/chromium"
    chmod 700 "$work"
    printf '<!DOCTYPE html><title>Opener</title><p>opener</p><script>window.open("popup.html", "_blank", "width=300,height=200");</script>\n' \
        >"$home/pages/opener.html"
    printf '<!DOCTYPE html><title>Popup</title><p>pop-up</p>\n' >"$home/pages/popup.html"
    XDG_CONFIG_HOME="$home/chromium/config" XDG_CACHE_HOME="$home/chromium/cache" chromium \
        --headless=new --no-sandbox --disable-gpu --no-first-run --disable-sync \
        --disable-background-networking --disable-component-update --disable-popup-blocking \
        --disable-background-timer-throttling --disable-renderer-backgrounding \
        --disable-backgrounding-occluded-windows \
        --remote-debugging-address=127.0.0.1 --remote-debugging-port=0 \
        --user-data-dir="$home/chromium/profile" about:blank >/dev/null 2>&1 &
    chromium_pid=$!
    trap 'kill "$chromium_pid" 2>/dev/null; wait "$chromium_pid" 2>/dev/null; cleanup' EXIT
    has_port() { [ -s "$home/chromium/profile/DevToolsActivePort" ]; }
    wait_for 30000 has_port || fail "Chromium did not open its DevTools port"
    port=$(head -n 1 "$home/chromium/profile/DevToolsActivePort")
    VELTRAX_HOME="$(windows_path "$home")" VELTRAX_BROWSER="cdp:http://127.0.0.1:$port" \
        wine "$bin/veltrax.exe" /LOG=1 /LOGLEVEL=3 </dev/null >"$work/out" 2>&1 &
    pid=$!
    wait_for 20000 started || fail "the start-up did not finish"
    pages() { curl -s "http://127.0.0.1:$port/json/list"; }
    curl -s -X PUT "http://127.0.0.1:$port/json/new?file://$home/pages/opener.html" >/dev/null ||
        fail "Chromium did not open the page"
    killed() { grep -q "POPUP KILLED.*popup.html" "$home/Veltrax.Log"; }
    wait_for 15000 killed || fail "the pop-up was not closed: $(pages | grep '"url"' | tr -d ' ')"
    gone() { ! pages | grep -q 'popup.html'; }
    wait_for 5000 gone || fail "the pop-up is still open"
    pages | grep -q 'opener.html' || fail "the page that opened it was closed too"
    wine "$bin/veltrax_send_message.exe" close </dev/null || fail "WM_CLOSE could not be sent"
    wait_for 10000 stopped || fail "still running 10 s after WM_CLOSE"
    wait "$pid" || fail "exit status $?"
    pid=
else
    echo "SKIPPED (DevTools): chromium or curl is not installed"
fi

# --- The Linux program's verdicts on the same file, when it is built ----------------
if [ -n "$linux_bin" ] && [ -x "$linux_bin/veltrax" ]; then
    step="Linux verdicts"
    home="$work/linux"
    log="$home/Veltrax.Log"
    mkdir -p "$home"
    cp "$work/session.json" "$work/Whitelst.txt" "$home/"
    linux_env=(env -u DISPLAY QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$home/config"
        XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home" VELTRAX_HOME="$home")
    "${linux_env[@]}" "$linux_bin/veltrax-settings" set firstRun 2 >/dev/null
    "${linux_env[@]}" "$linux_bin/veltrax-settings" set enabled 1 >/dev/null
    "${linux_env[@]}" VELTRAX_BROWSER="script:$home/session.json" \
        "$linux_bin/veltrax" </dev/null >"$work/out" 2>&1 &
    pid=$!
    wait_for 10000 closed_all || fail "the Linux program closed $(quits "$home/session.json.journal" | tr '\n' ' ')"
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
    closed_all || fail "the Linux program closed $(quits "$home/session.json.journal" | tr '\n' ' ')"
fi
echo "PASS: veltrax.exe closed the pop-ups; tray Exit, WM_CLOSE and the session end stored everything"
