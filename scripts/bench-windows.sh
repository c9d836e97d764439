#!/usr/bin/env bash
# The hashing, process-check, download and install benchmarks on Linux and, in the same run, the Windows build's
# under Wine: scripts/bench-windows.sh [--download]. With --download only the Windows download benchmark runs.
# Wine is not Windows: its figures tell how the Win32 code behaves there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
only_download=false
[[ ${1:-} == --download ]] && only_download=true
$only_download || bash "$root/scripts/build.sh" "$root/build" >/dev/null
bash "$root/scripts/build-windows.sh" --no-tests >/dev/null

export WINEPREFIX="$root/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
[[ -f $WINEPREFIX/system.reg ]] || /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
# The download benchmark's update server is a Linux program that serves files the Windows program writes: the
# temporary folder lies on the Z: drive (the Unix root), and the tests' spool starts the server.
mkdir -p "$root/build-windows/tmp"
windows_tmp="Z:$(echo "$root/build-windows/tmp" | tr / '\\')"
for variable in TEMP TMP; do
    /usr/lib/wine/wine64 reg add 'HKCU\Environment' /v "$variable" /t REG_SZ /d "$windows_tmp" /f >/dev/null 2>&1
done
/usr/lib/wine/wineserver -w
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true' EXIT
exec 4> >(exec /usr/lib/wine/wine64 cmd >/dev/null 2>&1)
exec 3> >(exec python3 "$root/tests/support/update_server_spool.py" "$root/build-windows/tmp/bench-spool")
export QUORVEX_UPDATE_SERVER_SPOOL="$windows_tmp\\bench-spool"

echo "== Wine: download_installer and verify_installer of a 64 MiB setup against WinHTTP and BCrypt alone"
/usr/lib/wine/wine64 "$root/build-windows/build/bench/quorvex_installer_download_bench.exe"
$only_download && exit 0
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
