#!/usr/bin/env bash
# The core's layering, checked from its include lines:
#  - the core (engine, settings, shell, tray, hooks, diagnostics) reaches the
#    platform through its interfaces only: nothing from src/platform/<adapter>/,
#    nor Qt, X11 or the Windows headers;
#  - only the windows' layer (shell) includes shell/;
#  - tray sits below hooks and settings (it may read the settings store), and
#    hooks below settings, so no two modules include each other.
set -uo pipefail
src="${1:-$(dirname "$0")/../src}"
core=(diagnostics engine tray hooks settings shell)
failed=0
complain() {
    echo "layering: $1"
    failed=1
}
for module in "${core[@]}"; do
    while IFS= read -r line; do
        file="${line%%:*}"
        include="${line#*:}"
        case "$include" in
            *'"platform/'*/*'"'*) complain "$file includes an adapter: $include" ;;
            *'<Q'* | *'<X11/'* | *'<windows.h>'* | *'<windows'* | *'<winsock'* | *'<xcb/'*)
                complain "$file includes a platform header: $include" ;;
        esac
        if [ "$module" != shell ] && [[ "$include" == *'"shell/'* ]]; then
            complain "$file includes the windows' layer: $include"
        fi
        if [ "$module" = tray ] && [[ "$include" == *'"hooks/'* ||
            ("$include" == *'"settings/'* && "$include" != *'"settings/registry_store.h"'*) ]]; then
            complain "$file reaches above the tray: $include"
        fi
        if [ "$module" = hooks ] && [[ "$include" == *'"settings/'* && "$include" != *'"settings/registry_store.h"'* ]]; then
            complain "$file reaches above the hooks: $include"
        fi
    done < <(grep -H -E '^[[:space:]]*#[[:space:]]*include' -r "$src/$module" | sed -E 's/^([^:]*):[[:space:]]*#[[:space:]]*include[[:space:]]*/\1:/')
done
if [ "$failed" -eq 0 ]; then
    echo "layering: the core includes only its own modules and the platform interfaces"
fi
exit "$failed"
