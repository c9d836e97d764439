#!/usr/bin/env bash
# The hashing, process-check and install benchmarks on Linux and, in the same run, the Windows build's under Wine:
# scripts/bench-windows.sh. Wine is not Windows: its figures tell how the Win32 code behaves there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build" >/dev/null
bash "$root/scripts/build-windows.sh" --no-tests >/dev/null

export WINEPREFIX="$root/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
[[ -f $WINEPREFIX/system.reg ]] || /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true' EXIT
exec 4> >(exec /usr/lib/wine/wine64 cmd >/dev/null 2>&1)

echo "== Linux: verify_installer (OpenSSL) and openssl dgst on 1 GiB"
"$root/build/bench/quorvex_installer_hash_bench"
echo "== Wine: verify_installer (BCrypt) on 1 GiB"
/usr/lib/wine/wine64 "$root/build-windows/build/bench/quorvex_installer_hash_bench.exe"
echo "== Linux: is_process_running over /proc"
"$root/build/bench/quorvex_detection_bench" --benchmark_filter=is_process_running
echo "== Wine: is_process_running over a Toolhelp snapshot"
/usr/lib/wine/wine64 "$root/build-windows/build/bench/quorvex_detection_bench.exe"
echo "== Linux driver and Windows driver under Wine: install_app of a 64 MiB setup"
python3 "$root/bench/headless_install.py" "$root/build" "$root/build-windows/build" "$WINEPREFIX"
