#!/usr/bin/env bash
# veltrax-setup.exe under Wine as a Windows user meets it, on the Windows
# stage's display (WINEPREFIX and a warm wineserver set by the stage):
#  1. a silent install puts the program, for this user and without
#     administrator rights, into %LOCALAPPDATA%\Programs\Veltrax, with a
#     Start-menu shortcut, its entry among the installed programs, and the
#     entries that tell Chrome, Edge, Chromium and Firefox where its bridge is;
#  2. the installed veltrax.exe closes a pop-up of a scripted session, writes
#     its "Run on Startup" entry, and at exit stores its total and the
#     user's whitelist beside it and its log in the user's own folder;
#  3. an install over it keeps the user's whitelist;
#  4. the silent uninstall ends the running Veltrax politely (its total is
#     stored), removes the program, the shortcut, the Run entry, the browsers'
#     entries and the entry among the installed programs, and keeps the
#     whitelist, the log and the settings.
#
#   win32_installer.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
setup="$build/veltrax-setup.exe"
if [ ! -f "$setup" ]; then
    echo "SKIPPED: $setup was not built (makensis is missing)"
    exit 77
fi
source "$(dirname "$0")/win32_lib.sh"
# Shortcuts made under Wine stay out of this machine's desktop menus.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"

windows_variable() { wine cmd /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
# A value as `reg query` shows it: name, type, then the data.
reg_value() {
    wine reg query "$1" /v "$2" </dev/null 2>/dev/null | tr -d '\r' |
        sed -n "s/^    $2    REG_[A-Z_]*    //p"
}
has_key() { wine reg query "$1" </dev/null >/dev/null 2>&1; }

local_data=$(unix_path "$(windows_variable LOCALAPPDATA)")
start_menu="$(unix_path "$(windows_variable APPDATA)")/Microsoft/Windows/Start Menu/Programs"
install="$local_data/Programs/Veltrax"
own="$local_data/Veltrax"
log="$own/Veltrax.Log"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrax'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# Where each browser finds the bridge's manifest, and which manifest.
host_keys=(
    'HKCU\Software\Google\Chrome\NativeMessagingHosts\veltrax_bridge=chromium'
    'HKCU\Software\Microsoft\Edge\NativeMessagingHosts\veltrax_bridge=chromium'
    'HKCU\Software\Chromium\NativeMessagingHosts\veltrax_bridge=chromium'
    'HKCU\Software\Mozilla\NativeMessagingHosts\veltrax_bridge=firefox'
)
default_value() {
    wine reg query "$1" /ve </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/^    (Default)    REG_SZ    //p'
}
[ -n "$local_data" ] && [ -d "$local_data" ] || fail "no %LOCALAPPDATA% in the prefix"

# What an earlier run of this test left in the prefix.
rm -rf "$install" "$own" "$start_menu/Veltrax.lnk"
for key in 'HKCU\Software\Veltrax' "$uninstall_key" "${host_keys[@]%=*}"; do
    wine reg delete "$key" /f </dev/null >/dev/null 2>&1 || true
done
wine reg delete "$run_key" /v Veltrax /f </dev/null >/dev/null 2>&1 || true

# --- 1. Install -------------------------------------------------------------------
step="install"
wine "$setup" /S </dev/null || fail "exit status $?"
for f in veltrax.exe veltrax-settings.exe veltrax-bridge.exe veltrax_bridge-chromium.json \
    veltrax_bridge-firefox.json extension/manifest.json extension/background.js extension/lib/watcher.js \
    extension/panel/panel.html extension/_locales/en/messages.json \
    "Utopia Minimize.wav" README.txt uninstall.exe; do
    [ -f "$install/$f" ] || fail "$f is not in $install"
done
[ -f "$start_menu/Veltrax.lnk" ] || fail "no shortcut in the Start menu"
folder=$(reg_value "$uninstall_key" InstallLocation)
[ "$(unix_path "$folder")" = "$install" ] || fail "InstallLocation is \"$folder\""
expect_value() { # name, data
    local data
    data=$(reg_value "$uninstall_key" "$1")
    [ "$data" = "$2" ] || fail "$1 is \"$data\", not \"$2\""
}
expect_value DisplayName "Veltrax"
expect_value DisplayVersion "2.0.0"
expect_value Publisher "The Veltrax project"
expect_value DisplayIcon "$folder\\veltrax.exe,0"
expect_value UninstallString "\"$folder\\uninstall.exe\""
expect_value QuietUninstallString "\"$folder\\uninstall.exe\" /S"
expect_value NoModify 0x1
expect_value NoRepair 0x1
for entry in "${host_keys[@]}"; do
    manifest=$(default_value "${entry%=*}")
    [ "$manifest" = "$folder\\veltrax_bridge-${entry#*=}.json" ] ||
        fail "${entry%=*} names \"$manifest\""
    # The manifest names the bridge beside it.
    grep -q '"path": "veltrax-bridge.exe"' "$(unix_path "$manifest")" ||
        fail "$manifest does not name the bridge beside it"
done
size=$(reg_value "$uninstall_key" EstimatedSize)
((size > 1000)) || fail "EstimatedSize is \"$size\" (KB)"

# --- 2. The installed program ------------------------------------------------------
step="run"
settings() { wine "$install/veltrax-settings.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
settings set firstRun 2 >/dev/null
settings set enabled 1 >/dev/null
settings set onstartup 1 >/dev/null
# The user's own list.
printf 'http://mine.test/\r\n' >"$install/Whitelst.txt"
closed() { grep -q '^quit 12 ' "$work/session.json.journal" 2>/dev/null; }
# Starts the installed veltrax.exe on a fresh scripted session.
launch() {
    rm -f "$work/session.json.journal"
    cat >"$work/session.json" <<'JSON'
{"windows":[
 {"hwnd":11,"url":"http://news.test/","title":"News","opener":false},
 {"hwnd":12,"url":"http://ads.test/first","title":"Ad","opener":true,"open_ms":300}
]}
JSON
    VELTRAX_BROWSER="script:$(windows_path "$work/session.json")" \
        wine "$install/veltrax.exe" /LOG=1 /LOGLEVEL=3 </dev/null >"$work/out" 2>&1 &
    pid=$!
    wait_for 30000 closed || fail "the pop-up was not closed"
}
launch
entry=$(reg_value "$run_key" Veltrax)
[ "$entry" = "$folder\\veltrax.exe" ] || [ "$entry" = "\"$folder\\veltrax.exe\"" ] ||
    fail "the Run entry is \"$entry\""
wine "$build/src/veltrax_send_message.exe" close </dev/null || fail "WM_CLOSE could not be sent"
ended
[ "$(settings get last)" = 1 ] || fail "\"last\" is \"$(settings get last)\", not 1"
grep -q $'^http://mine.test/\r$' "$install/Whitelst.txt" || fail "the whitelist lost the user's entry"
# The prefix's drive root lets every account read (Wine gives it to Everyone):
# the log is in the user's own folder.
grep -q "POPUP KILLED" "$own/Veltrax.Log" || fail "no log in $own"
cp "$install/Whitelst.txt" "$work/whitelist"

# --- 3. An install over it ------------------------------------------------------------
step="upgrade"
wine "$setup" /S </dev/null || fail "exit status $?"
cmp -s "$install/Whitelst.txt" "$work/whitelist" || fail "the whitelist changed"
[ -f "$install/veltrax.exe" ] || fail "veltrax.exe is missing"

# --- 4. The uninstall, Veltrax running -------------------------------------------------
step="uninstall"
launch
wine "$install/uninstall.exe" /S </dev/null || fail "exit status $?"
# The uninstaller goes on from a copy of itself.
ended
removed() { [ ! -e "$install/uninstall.exe" ] && ! has_key "$uninstall_key"; }
wait_for 20000 removed || fail "the program or its entry among the installed programs is still there"
left=$(ls -A "$install")
[ "$left" = "Whitelst.txt" ] || fail "left in $install: $(tr '\n' ' ' <<<"$left")"
cmp -s "$install/Whitelst.txt" "$work/whitelist" || fail "the whitelist changed"
[ ! -e "$start_menu/Veltrax.lnk" ] || fail "the Start-menu shortcut is still there"
[ -z "$(reg_value "$run_key" Veltrax)" ] || fail "the Run entry is still there"
for entry in "${host_keys[@]}"; do
    ! has_key "${entry%=*}" || fail "${entry%=*} is still there"
done
[ "$(wine "$build/src/veltrax-settings.exe" get last </dev/null 2>/dev/null | tr -d '\r')" = 2 ] ||
    fail "\"last\" was not stored when the uninstaller ended Veltrax"
[ -f "$own/Veltrax.Log" ] || fail "the log was removed"
echo "PASS: veltrax-setup.exe installed, ran, upgraded and uninstalled, keeping the user's files"
