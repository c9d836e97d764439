#!/usr/bin/env bash
# Runs one Windows program of build-windows/ under Wine, in the build's private Wine prefix; CTest uses it as
# the cross-compiling emulator. scripts/build-windows.sh makes the prefix and starts its server first. A test
# that sets QUORVEX_WINE_PROFILE=umlaut runs in the build's second prefix instead, whose user is jürgen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ${QUORVEX_WINE_PROFILE:-} == umlaut ]]; then
    export WINEPREFIX=$root/build-windows/wine-umlaut USER=jürgen
    [[ $(locale charmap 2>/dev/null) == UTF-8 ]] || export LC_ALL=C.UTF-8
else
    export WINEPREFIX=${QUORVEX_WINEPREFIX:-$root/build-windows/wine}
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
exec /usr/lib/wine/wine64 "$@"
