#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; quick when everything is present.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    libsodium-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 openssl procps
    # The Windows build and its tests: MinGW-w64, Wine, and what builds libsodium and Google Benchmark from
    # Debian's source packages (scripts/windows-deps.sh).
    g++-mingw-w64-x86-64-posix wine64 dpkg-dev
)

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
