#!/usr/bin/env bash
# Installs the Debian packages and the npm packages (fonts of the page, browser driver of its tests) that building
# and testing need; quick when everything is present.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    libsodium-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 openssl procps binutils
    chromium
    libwebkit2gtk-4.1-dev xvfb xauth openbox x11-utils brotli
    # The Windows build and its tests: MinGW-w64, Wine, what builds libsodium and Google Benchmark from
    # Debian's source packages (scripts/windows-deps.sh), and makensis for the tests' real NSIS setups.
    g++-mingw-w64-x86-64-posix wine64 dpkg-dev nsis
)
# The machine may bring its own Node.js with npm; Debian's packages are only the fallback.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages exactly as locked; reinstalled only when the lock file changed since the last install.
root=$(cd "$(dirname "$0")/.." && pwd)
stamp="$root/node_modules/.quorvex-lock.sha256"
lock_sum=$(sha256sum "$root/package-lock.json" | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$lock_sum" ]]; then
    echo "Installing npm packages from package-lock.json"
    (cd "$root" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" >"$stamp"
fi
