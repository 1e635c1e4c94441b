#!/usr/bin/env bash
# CI: the installed tree and the Debian package.
#
# Installs a build into a temporary prefix and checks the files, their modes
# and the desktop files; builds the .deb, installs it with apt-get, runs the
# installed veltrax headless against a scripted session until it closes a
# pop-up, and removes the package again.
#
#   install_check.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)

work=$(mktemp -d)
pid=
demo=
installed=
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
cleanup() {
    if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
    if [ -n "$demo" ]; then kill -9 "$demo" 2>/dev/null || true; fi
    if [ -n "$installed" ]; then apt remove veltrax >/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The tree.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
expect() { # mode path
    [ -f "$prefix/$2" ] || fail "missing $2"
    [ "$(stat -c %a "$prefix/$2")" = "$1" ] || fail "$2 has mode $(stat -c %a "$prefix/$2"), not $1"
}
for program in veltrax veltrax-settings veltrax-browser veltrax-bridge; do expect 755 "bin/$program"; done
expect 644 "share/veltrax/Utopia Minimize.wav"
for file in veltrax.crx veltrax.xpi extension/manifest.json extension/background.js \
    extension/lib/watcher.js extension/content/page_watch.js extension/held.html \
    extension/panel/panel.html extension/panel/panel.js extension/_locales/en/messages.json \
    extension/icons/16.png extension/icons/32.png extension/icons/48.png extension/icons/128.png; do
    expect 644 "share/veltrax/$file"
done
expect 644 share/applications/veltrax.desktop
expect 644 share/applications/veltrax-browser.desktop
expect 644 share/metainfo/org.veltrax.Veltrax.metainfo.xml
expect 644 share/icons/hicolor/scalable/apps/veltrax.svg
for size in 16 22 32 48 64 128; do
    expect 644 "share/icons/hicolor/${size}x${size}/apps/veltrax.png"
    file -b "$prefix/share/icons/hicolor/${size}x${size}/apps/veltrax.png" |
        grep -q "PNG image data, $size x $size" || fail "the ${size} px icon is not ${size} px"
done
unexpected=$(cd "$prefix" && find . -type f | grep -v -E '^\./(bin/veltrax(-settings|-browser|-bridge)?|share/veltrax/(Utopia Minimize\.wav|veltrax\.(crx|xpi)|extension/(manifest\.json|background\.js|held\.html|(lib|content)/[a-z_]+\.js|panel/panel\.(html|js|css)|_locales/en/messages\.json|icons/[0-9]+\.png))|share/applications/veltrax(-browser)?\.desktop|share/metainfo/org\.veltrax\.Veltrax\.metainfo\.xml|share/icons/hicolor/(scalable/apps/veltrax\.svg|[0-9]+x[0-9]+/apps/veltrax\.png))$' || true)
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"
desktop-file-validate "$prefix/share/applications/veltrax.desktop" \
    "$prefix/share/applications/veltrax-browser.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/org.veltrax.Veltrax.metainfo.xml" >/dev/null ||
    appstreamcli validate --no-net "$prefix/share/metainfo/org.veltrax.Veltrax.metainfo.xml"
"$prefix/bin/veltrax" --version | grep -q '^veltrax 2.0.0$' || fail "the installed veltrax has no version"

# The autostart entry the program writes is the menu entry, valid as well.
XDG_CONFIG_HOME="$work/config" VELTRAX_HOME="$work/home" "$prefix/bin/veltrax-settings" \
    --key 'Software\Microsoft\Windows\CurrentVersion\Run' set Veltrax "$prefix/bin/veltrax"
desktop-file-validate "$work/config/autostart/veltrax.desktop"

# The package.
(cd "$build" && rm -f veltrax_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/veltrax_*.deb)
fields=$(dpkg-deb -f "$deb" Depends Recommends)
for needed in libqt6widgets6 libsqlite3-0 libcanberra0 libxi6 'Recommends: chromium'; do
    grep -q "$needed" <<<"$fields" || fail "the package lacks $needed: $fields"
done
# The browsers' own system folders: the extension for Chromium and Firefox,
# and the bridge's manifest for every browser.
contents=$(dpkg-deb -c "$deb")
for file in /usr/bin/veltrax-bridge /usr/share/veltrax/veltrax.crx \
    /usr/share/chromium/extensions/bealnmjfbeopcpkdlhpiegalbjaacded.json \
    "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/bridge@veltrax.xpi" \
    /etc/chromium/native-messaging-hosts/veltrax_bridge.json \
    /etc/opt/chrome/native-messaging-hosts/veltrax_bridge.json \
    /etc/opt/edge/native-messaging-hosts/veltrax_bridge.json \
    /etc/opt/brave.com/brave/native-messaging-hosts/veltrax_bridge.json \
    /usr/lib/mozilla/native-messaging-hosts/veltrax_bridge.json; do
    grep -qF " .$file" <<<"$contents" || fail "the package lacks $file"
done
cp "$deb" "$work/"
installed=yes
apt install "$work/$(basename "$deb")" >/dev/null
[ -x /usr/bin/veltrax ] && [ -f /usr/share/veltrax/Utopia\ Minimize.wav ] || fail "the package installed nothing"

# The installed program, headless, closes a pop-up of a scripted session.
home="$work/run"
mkdir -p "$home"
cat >"$home/session.json" <<'JSON'
{"windows":[{"hwnd":1,"url":"http://news.test/","opener":false},
 {"hwnd":2,"url":"http://ads.test/pop","opener":true,"open_ms":300}]}
JSON
export VELTRAX_HOME="$home" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
/usr/bin/veltrax-settings set firstRun 2
VELTRAX_BROWSER="script:$home/session.json" /usr/bin/veltrax >"$home/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "closed pop-up http://ads.test/pop" "$home/out" && break; sleep 0.1; done
grep -q "closed pop-up http://ads.test/pop" "$home/out" || fail "no pop-up closed: $(cat "$home/out")"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the installed veltrax ended with status $status"
[ "$(/usr/bin/veltrax-settings get last)" = 1 ] || fail "the total was not stored"

# A fresh profile of Debian's chromium and of firefox-esr, with nothing set
# up by hand, each reports to the installed Veltrax through the extension,
# and each shows the address it was started with (a link opened from
# another program while the browser was closed).
mkdir -p -m 700 "$home/run"
"$build/src/veltrax-demo-server" --log >"$work/demo" 2>&1 &
demo=$!
for _ in $(seq 100); do [ -s "$work/demo" ] && break; sleep 0.1; done
page="$(head -n 1 "$work/demo")tab.html"
browsers=()
stop_browsers() {
    for group in "${browsers[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
    sleep 1
    for group in "${browsers[@]}"; do kill -KILL -- "-$group" 2>/dev/null || true; done
    browsers=()
}
trap 'stop_browsers; cleanup' EXIT
XDG_RUNTIME_DIR="$home/run" VELTRAX_BROWSER=extension /usr/bin/veltrax >"$home/out" 2>&1 &
pid=$!
XDG_RUNTIME_DIR="$home/run" HOME="$home" setsid chromium --headless --no-sandbox --disable-gpu \
    --no-first-run --user-data-dir="$home/chromium" "$page?started=chromium" >/dev/null 2>&1 &
browsers+=($!)
XDG_RUNTIME_DIR="$home/run" HOME="$home" MOZ_CRASHREPORTER_DISABLE=1 setsid firefox-esr --headless \
    --no-remote --profile "$(mkdir -p "$home/firefox" && echo "$home/firefox")" \
    "$page?started=firefox" >/dev/null 2>&1 &
browsers+=($!)
for _ in $(seq 600); do
    grep -q "connected through the extension to .*Chrom.*Firefox\|connected through the extension to .*Firefox.*Chrom" "$home/out" && break
    sleep 0.1
done
grep -q "connected through the extension to .*Chrom.*Firefox\|connected through the extension to .*Firefox.*Chrom" "$home/out" ||
    fail "the browsers did not both report: $(cat "$home/out")"
for browser in chromium firefox; do
    for _ in $(seq 300); do grep -q "asked for /tab.html?started=$browser" "$work/demo" && break; sleep 0.1; done
    grep -q "asked for /tab.html?started=$browser" "$work/demo" ||
        fail "$browser did not show the address it was started with"
done
stop_browsers
kill -TERM "$demo" 2>/dev/null || true
demo=
kill -TERM "$pid"
wait "$pid" || true
pid=

apt remove veltrax >/dev/null
installed=
[ ! -e /usr/bin/veltrax ] || fail "the package left /usr/bin/veltrax behind"
echo "PASS: install tree and package"
