#!/usr/bin/env bash
# The core's layering, checked from its include lines:
#  - the core reaches the platform through its interfaces only: nothing from
#    src/platform/<adapter>/, nor Qt, X11 or the Windows headers;
#  - its modules stand in layers, each including only its own and the layers
#    below it, never one above:
#      shell        the windows: start-up, handlers, the host
#      settings     loading the settings, the whitelist file
#      hooks        the keyboard hook and the hot key
#      tray         the enabled state and the tray icon
#      engine       the scan pass, the snapshot, the lists
#      store        the settings store and the decoding of stored numbers
#      diagnostics  the log
set -uo pipefail
src="${1:-$(dirname "$0")/../src}"
layers=(diagnostics store engine tray hooks settings shell)
failed=0
complain() {
    echo "layering: $1"
    failed=1
}
rank() {
    for i in "${!layers[@]}"; do
        [ "${layers[i]}" = "$1" ] && { echo "$i"; return; }
    done
    echo -1
}
for module in "${layers[@]}"; do
    [ -d "$src/$module" ] || { complain "there is no $src/$module"; continue; }
    own=$(rank "$module")
    while IFS= read -r line; do
        file="${line%%:*}"
        include="${line#*:}"
        case "$include" in
            *'"platform/'*/*'"'*) complain "$file includes an adapter: $include" ;;
            *'<Q'* | *'<X11/'* | *'<windows.h>'* | *'<windows'* | *'<winsock'* | *'<xcb/'*)
                complain "$file includes a platform header: $include" ;;
        esac
        if [[ "$include" =~ \"([a-z_]+)/ ]]; then
            other=$(rank "${BASH_REMATCH[1]}")
            if [ "$other" -gt "$own" ]; then
                complain "$file ($module) reaches up to ${BASH_REMATCH[1]}: $include"
            fi
        fi
    done < <(grep -H -E '^[[:space:]]*#[[:space:]]*include' -r "$src/$module" | sed -E 's/^([^:]*):[[:space:]]*#[[:space:]]*include[[:space:]]*/\1:/')
done
if [ "$failed" -eq 0 ]; then
    echo "layering: the core's modules include only their own layer, the layers below and the platform interfaces"
fi
exit "$failed"
