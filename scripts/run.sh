#!/usr/bin/env bash
# Sets up, builds and opens the launcher's window (see the README): a development build that trusts the
# development key, against a loopback update server with a demo catalog. Without a display the window
# opens on a private X server (Xvfb), a screenshot of it is saved, and the script says where.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

port=47815
dev="$root/build-dev"
# The development build trusts the development key, the demo server's address and the CA that the demo
# server writes into build-dev/demo/state/ca.pem at each start; it reads no test switch.
bash "$root/scripts/build.sh" "$dev" -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_DEVELOPMENT_BUILD=ON \
    -DQUORVEX_KEY_FILE="$root/config/keys/development.json" \
    -DQUORVEX_UPDATE_SERVER_URL="https://127.0.0.1:$port" \
    -DQUORVEX_DEVELOPMENT_CA_FILE="$dev/demo/state/ca.pem"
bash "$root/tests/program/no_test_switches.sh" "$dev/src/main/quorvex" >/dev/null

# Everything the demo touches stays below build-dev/demo: data folders, stand-in registry, server files.
demo="$dev/demo"
rm -rf "$demo"
mkdir -p "$demo/server" "$demo/state" "$demo/apps/Notizen" "$demo/apps/DatenWerk"
export XDG_DATA_HOME="$demo/data" XDG_CONFIG_HOME="$demo/config"
export QUORVEX_REGISTRY_HKCU="$demo/registry/HKCU" QUORVEX_REGISTRY_HKLM="$demo/registry/HKLM"

"$dev/tools/demo/quorvex-demo-publish" "$demo/server" "$dev/tools/fake-setup/quorvex_fake_setup"

# Two apps count as installed: Notizen below its minimum version, DatenWerk current.
regtool="$dev/tools/regtool/quorvex-regtool"
uninstall='Software\Microsoft\Windows\CurrentVersion\Uninstall'
touch "$demo/apps/Notizen/notizen.exe" "$demo/apps/DatenWerk/datenwerk.exe" "$demo/apps/DatenWerk/uninstall.exe"
"$regtool" set HKCU "$uninstall\\Notizen" DisplayVersion REG_SZ 1.0.0
"$regtool" set HKCU "$uninstall\\Notizen" InstallLocation REG_SZ "$demo/apps/Notizen"
"$regtool" set HKCU "$uninstall\\DatenWerk" DisplayVersion REG_SZ 2.0.1
"$regtool" set HKCU "$uninstall\\DatenWerk" InstallLocation REG_SZ "\"$demo/apps/DatenWerk\""
"$regtool" set HKCU "$uninstall\\DatenWerk" UninstallString REG_SZ "$demo/apps/DatenWerk/uninstall.exe"

# The server ends when its standard input closes, so it cannot outlive this script.
exec 3> >(exec python3 "$root/tests/support/update_server.py" --root "$demo/server" --state "$demo/state" \
    --port "$port" >"$demo/state/server.out" 2>"$demo/state/server.err")
for _ in $(seq 100); do
    grep -q PORT "$demo/state/server.out" 2>/dev/null && break
    sleep 0.1
done
grep -q PORT "$demo/state/server.out" || { cat "$demo/state/server.err" >&2; exit 1; }

# Malbrett can be installed from the window: its setup (a fake setup) is served slowly so that
# the progress shows, registers the app with its program and uninstaller, and the uninstaller removes it again.
plans="$demo/plans"
malbrett="$demo/apps/Malbrett"
mkdir -p "$plans"
export QUORVEX_FAKE_SETUP_PLANS="$plans"
printf '%s\n' "sleep_ms=1500" "key=Malbrett" "value=DisplayVersion=0.9.4" "value=InstallLocation=$malbrett" \
    "value=UninstallString=$malbrett/malbrett-uninstall.exe" "copy_self=$malbrett/malbrett.exe" \
    "copy_self=$malbrett/malbrett-uninstall.exe" >"$plans/malbrett-setup.exe.plan"
printf '%s\n' "cwd=$demo/state/malbrett-started-in" >"$plans/malbrett.exe.plan"
printf '%s\n' "sleep_ms=1000" "key=Malbrett" "delete_key" >"$plans/malbrett-uninstall.exe.plan"
printf '{"/files/malbrett/0.9.4/malbrett-setup.exe": {"piece_size": 131072, "piece_delay": 0.2}}\n' \
    >"$demo/state/rules.json"

launcher=("$dev/src/main/quorvex")
export XDG_RUNTIME_DIR="$demo/runtime"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    echo "Opening the Quorvex window (close it to end)."
    "${launcher[@]}"
    status=$?
    exec 3>&-
    exit $status
fi

# No display: a private X server with a window manager, the window on it, and a screenshot.
exec 4< <(exec Xvfb -displayfd 1 -screen 0 1440x1000x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 20 display_number <&4 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display_number"
openbox --sm-disable >/dev/null 2>&1 &
openbox_pid=$!
"${launcher[@]}" 2>"$demo/state/launcher.err" &
launcher_pid=$!
trap 'kill "$launcher_pid" "$openbox_pid" "$xvfb_pid" 2>/dev/null || true' EXIT
screenshot="$dev/quorvex-window.png"
"$dev/tools/screenshot/quorvex-screenshot" "$screenshot" Quorvex 40
echo "No display found: the launcher ran under Xvfb on $DISPLAY."
echo "Screenshot of its window: $screenshot"
