#!/usr/bin/env bash
# veltrax.exe under Wine watching a real browser through its extension, on the
# Windows stage's display (WINEPREFIX and a warm wineserver set by the stage):
# a native headless Chromium with the extension of the Windows program folder,
# whose host manifest names a small launcher that runs veltrax-bridge.exe
# under Wine, linked to veltrax.exe (its default sources) over the private
# pipe:
#  1. an HTML pop-up is closed; its opener, a PDF pop-up and the user's own
#     tab stay;
#  2. a bridge killed mid-session is started again by the browser, and the
#     next pop-up is closed;
#  3. a second browser connected at the same time is watched too, and so is
#     a headless Firefox ESR beside both (when it is installed and the Linux
#     build made the extension's .xpi);
#  4. at exit "last" holds the count and Whitelst.txt the user's list.
# Skipped when Chromium is not installed.
#
#   win32_extension.sh BIN_DIR EXTENSION_FOLDER [EXTENSION_XPI]
set -euo pipefail

bin=$(cd "$1" && pwd)
extension=$(cd "$2" && pwd)
xpi=${3:-}
chromium=$(command -v chromium || true)
if [ -z "$chromium" ]; then
    echo "SKIPPED: chromium is not installed"
    exit 77
fi
source "$(dirname "$0")/win32_lib.sh"
settings() { wine "$bin/veltrax-settings.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }

# Everything started here ends by its id: the browsers with their process
# groups (their bridges among them), and the page server.
browsers=()
server=
stop_all() {
    for b in "${browsers[@]}"; do
        kill -TERM -- "-$b" 2>/dev/null || true
    done
    for b in "${browsers[@]}"; do
        wait "$b" 2>/dev/null || true
        kill -KILL -- "-$b" 2>/dev/null || true
    done
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    cleanup
}
trap stop_all EXIT

# --- The pages, on 127.0.0.1 -------------------------------------------------
pages="$work/pages"
mkdir -p "$pages"
cat >"$pages/opener.html" <<'HTML'
<!doctype html><html><head><title>Opener</title></head><body>
<script>window.open(new URLSearchParams(location.search).get('to'), '_blank', 'width=300,height=200');</script>
</body></html>
HTML
# Opens its pop-up once the test says so (by making /go).
cat >"$pages/later.html" <<'HTML'
<!doctype html><html><head><title>Later</title></head><body>
<script>
(function poll() {
  fetch('/go', {cache: 'no-store'}).then(function (r) {
    if (r.ok) window.open('/popup.html?n=5', '_blank', 'width=300,height=200');
    else setTimeout(poll, 200);
  }, function () { setTimeout(poll, 200); });
})();
</script></body></html>
HTML
printf '<!doctype html><title>Popup</title>Popup\n' >"$pages/popup.html"
printf '<!doctype html><title>User</title>Mine\n' >"$pages/user.html"
printf '%%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%%%EOF\n' >"$pages/doc.pdf"
python3 - "$pages" "$work/port" <<'PY' &
import http.server, os, sys
os.chdir(sys.argv[1])
class Pages(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
with open(sys.argv[2] + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".new", sys.argv[2])
server.serve_forever()
PY
server=$!
wait_for 20000 test -s "$work/port" || fail "the page server did not start"
site="http://127.0.0.1:$(cat "$work/port")"

# --- veltrax.exe with its default sources ------------------------------------
wine reg delete 'HKCU\Software\Veltrax' /f </dev/null >/dev/null 2>&1 || true
settings set firstRun 2 >/dev/null
settings set enabled 1 >/dev/null
home="$work/veltrax"
log="$home/Veltrax.Log"
mkdir -p "$home"
printf 'http://mine.test/\r\n' >"$home/Whitelst.txt"
unset VELTRAX_BROWSER
VELTRAX_HOME="$(windows_path "$home")" wine "$bin/veltrax.exe" /LOG=1 /LOGLEVEL=3 \
    </dev/null >"$work/out" 2>&1 &
pid=$!
started() { grep -q "Keyboard is hooked" "$log" 2>/dev/null; }
wait_for 30000 started || fail "the start-up did not finish"

# --- A browser with the extension ----------------------------------------------
# The browser starts this for the extension: veltrax-bridge.exe under Wine.
cat >"$work/bridge.sh" <<SH
#!/bin/sh
echo \$\$ >>"$work/bridges"
export HOME="$HOME" WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all DISPLAY="$DISPLAY"
exec wine "$bin/veltrax-bridge.exe" "\$@" 2>>"$work/bridge.err"
SH
chmod +x "$work/bridge.sh"
id=bealnmjfbeopcpkdlhpiegalbjaacded
start_browser() { # name
    local profile="$work/$1"
    mkdir -p "$profile/NativeMessagingHosts"
    cat >"$profile/NativeMessagingHosts/veltrax_bridge.json" <<JSON
{"name": "veltrax_bridge", "description": "Veltrax", "path": "$work/bridge.sh",
 "type": "stdio", "allowed_origins": ["chrome-extension://$id/"]}
JSON
    HOME="$profile" setsid "$chromium" --headless --no-sandbox --disable-gpu --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --disable-popup-blocking --remote-debugging-port=0 --remote-debugging-address=127.0.0.1 \
        --disable-background-timer-throttling --disable-renderer-backgrounding \
        --user-data-dir="$profile" --load-extension="$extension" \
        --disable-extensions-except="$extension" about:blank >/dev/null 2>&1 &
    browsers+=($!)
    wait_for 30000 test -s "$profile/DevToolsActivePort" || fail "$1 did not start"
}
devtools() { # name -> its DevTools address
    printf 'http://127.0.0.1:%s' "$(head -1 "$work/$1/DevToolsActivePort")"
}
# What the person at the browser does and sees, through its DevTools.
open_tab() { curl -sf -X PUT "$(devtools "$1")/json/new?$2" >/dev/null || fail "cannot open $2 in $1"; }
pages_of() { curl -sf "$(devtools "$1")/json/list" | python3 -c '
import json, sys
for target in json.load(sys.stdin):
    if target.get("type") == "page":
        print(target["url"])'; }
has_page() {
    local open
    open=$(pages_of "$1") || return 1
    grep -qxF "$2" <<<"$open"
}
lacks_page() { ! has_page "$1" "$2"; }
links() { grep -c "connected through the extension to" "$log" 2>/dev/null || true; }
linked_to() { # how many browsers the last link line names
    local line names
    line=$(grep "BrowserLink:" "$log" 2>/dev/null | tail -1)
    [[ "$line" == *"connected through the extension to "* ]] || return 1
    names=${line#*connected through the extension to }
    # The names end where the line goes on to say more (private windows).
    names=${names%%;*}
    [ "$(tr -cd ',' <<<"$names" | wc -c)" = $(($1 - 1)) ]
}
killed() { grep -c "POPUP KILLED" "$log" 2>/dev/null || true; }
killed_url() { grep "POPUP KILLED" "$log" 2>/dev/null | grep -qF "$1"; }

# --- 1. Pop-ups in the user's browser ------------------------------------------
step="first browser"
start_browser one
wait_for 60000 linked_to 1 || fail "the browser's extension did not link to Veltrax"
open_tab one "$site/user.html"
wait_for 20000 has_page one "$site/user.html" || fail "the user's tab did not open"
open_tab one "$site/opener.html?to=/doc.pdf"
wait_for 20000 has_page one "$site/doc.pdf" || fail "the PDF pop-up did not open"
open_tab one "$site/opener.html?to=/popup.html?n=1"
wait_for 30000 killed_url "$site/popup.html?n=1" || fail "the HTML pop-up was not closed"
wait_for 20000 lacks_page one "$site/popup.html?n=1" || fail "the closed pop-up is still open"
# The PDF was there for that pass and every one before: still there, as are
# the openers and the user's own tab.
for page in "user.html" "doc.pdf" "opener.html?to=/doc.pdf" "opener.html?to=/popup.html?n=1"; do
    has_page one "$site/$page" || fail "$page was closed"
done
[ "$(killed)" = 1 ] || fail "closed $(killed) windows, not 1"

# --- 2. A bridge killed mid-session ----------------------------------------------
step="bridge killed"
before=$(links)
bridge=$(tail -1 "$work/bridges")
kill -KILL "$bridge"
again() { (($(wc -l <"$work/bridges") > 1)) && (($(links) > before)) && linked_to 1; }
wait_for 60000 again || fail "the browser did not link again after its bridge was killed"
open_tab one "$site/opener.html?to=/popup.html?n=2"
wait_for 30000 killed_url "$site/popup.html?n=2" || fail "a pop-up after the bridge came back was not closed"

# --- 3. Two browsers at once ---------------------------------------------------------
step="second browser"
start_browser two
wait_for 60000 linked_to 2 || fail "the second browser did not link beside the first"
open_tab two "$site/opener.html?to=/popup.html?n=3"
wait_for 30000 killed_url "$site/popup.html?n=3" || fail "the second browser's pop-up was not closed"
open_tab one "$site/opener.html?to=/popup.html?n=4"
wait_for 30000 killed_url "$site/popup.html?n=4" || fail "the first browser's pop-up was not closed"
has_page one "$site/user.html" || fail "the user's tab was closed"
closes=4

if [ -n "$xpi" ] && [ -f "$xpi" ] && command -v firefox-esr >/dev/null; then
    step="firefox"
    fox="$work/firefox"
    mkdir -p "$fox/profile/extensions" "$fox/.mozilla/native-messaging-hosts"
    cat >"$fox/.mozilla/native-messaging-hosts/veltrax_bridge.json" <<JSON
{"name": "veltrax_bridge", "description": "Veltrax", "path": "$work/bridge.sh",
 "type": "stdio", "allowed_extensions": ["bridge@veltrax"]}
JSON
    cp "$xpi" "$fox/profile/extensions/bridge@veltrax.xpi"
    # Our unsigned extension from the profile, pop-ups allowed, nothing from the network.
    cat >"$fox/profile/user.js" <<'PREFS'
user_pref("xpinstall.signatures.required", false);
user_pref("extensions.autoDisableScopes", 0);
user_pref("dom.disable_open_during_load", false);
user_pref("dom.popup_maximum", -1);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("app.update.disabledForTesting", true);
user_pref("extensions.update.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("services.settings.server", "http://127.0.0.1:9/");
user_pref("app.normandy.enabled", false);
PREFS
    HOME="$fox" XDG_CONFIG_HOME="$fox/config" XDG_CACHE_HOME="$fox/cache" \
        MOZ_CRASHREPORTER_DISABLE=1 DISPLAY= setsid firefox-esr --headless --no-remote \
        --profile "$fox/profile" "$site/later.html" >/dev/null 2>&1 &
    browsers+=($!)
    wait_for 120000 linked_to 3 || fail "Firefox did not link beside the two Chromiums"
    grep "BrowserLink:" "$log" | tail -1 | grep -q "Firefox" || fail "the third browser is not Firefox"
    touch "$pages/go"
    wait_for 30000 killed_url "$site/popup.html?n=5" || fail "Firefox's pop-up was not closed"
    closes=5
fi

# --- 4. Exit ---------------------------------------------------------------------------
step="exit"
wine "$bin/veltrax_send_message.exe" close </dev/null || fail "WM_CLOSE could not be sent"
ended
[ "$(settings get last)" = "$closes" ] || fail "\"last\" is \"$(settings get last)\", not $closes"
grep -q $'^http://mine.test/\r$' "$home/Whitelst.txt" || fail "Whitelst.txt lost the user's entry"
[ "$(tail -c 2 "$home/Whitelst.txt" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "Whitelst.txt cut short"
! grep -q "popup.html" "$home/Whitelst.txt" || fail "a closed pop-up went into the whitelist"
tail -1 "$log" | grep -q -- '^---END SESSION-' || fail "the end-of-session line is not last"
echo "PASS: pop-ups of $((${#browsers[@]})) browsers closed through the extension and veltrax-bridge.exe, the rest kept"
