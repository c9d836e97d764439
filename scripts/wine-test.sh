#!/usr/bin/env bash
# Runs one Windows program of build-windows/ under Wine, in the build's private Wine prefix; CTest uses it as
# the cross-compiling emulator. scripts/build-windows.sh makes the prefix and starts its server first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${QUORVEX_WINEPREFIX:-$root/build-windows/wine}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
exec /usr/lib/wine/wine64 "$@"
