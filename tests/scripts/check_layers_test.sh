#!/usr/bin/env bash
# The layering check itself: it passes a tree that keeps the layers and names
# each include that breaks them.
set -uo pipefail
check="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1" >&2; exit 1; }

tree() {
    rm -rf "$work/src"
    for m in diagnostics store engine tray hooks settings shell; do
        mkdir -p "$work/src/$m"
        echo '#include "diagnostics/activity_log.h"' >"$work/src/$m/a.h"
    done
    echo '#include "store/registry_store.h"' >"$work/src/tray/b.h"
    echo '#include "platform/browser_windows.h"' >"$work/src/engine/b.h"
    echo '#include "settings/check_defaults.h"' >"$work/src/shell/b.cpp"
}

tree
out=$(bash "$check" "$work/src") || fail "a sound tree was refused: $out"

expect_refused() {
    local file="$1" include="$2" words="$3"
    tree
    echo "$include" >>"$work/src/$file"
    out=$(bash "$check" "$work/src") && fail "$file with $include passed"
    grep -qF "$words" <<<"$out" || fail "$file with $include: said \"$out\""
}
expect_refused store/a.h '#include "settings/check_defaults.h"' "(store) reaches up to settings"
expect_refused tray/a.h '#include "hooks/hot_key.h"' "(tray) reaches up to hooks"
expect_refused engine/a.h '#include "shell/program.h"' "(engine) reaches up to shell"
expect_refused settings/a.h '#  include "shell/inventory.h"' "(settings) reaches up to shell"
expect_refused hooks/a.h '#include "platform/qt/qt_windows.h"' "includes an adapter"
expect_refused diagnostics/a.h '#include <QString>' "includes a platform header"
echo "the layering check passes sound trees and names each break"
