#!/usr/bin/env bash
# Restores the WebView2 SDK for the Windows window's build: scripts/webview2-sdk.sh <dir>. The NuGet client takes
# the one version that config/windows/webview2-sdk pins and checks the package against the content hash in its
# lock file; nothing of the SDK is kept in the repository. Prints the SDK's build/native folder (headers and the
# x64 loader) as its last line. Quick when the package is already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd)
project="$root/config/windows/webview2-sdk"
if ! command -v dotnet >/dev/null 2>&1; then
    echo "The WebView2 SDK is restored with the .NET SDK's NuGet client, and 'dotnet' is not on the PATH." >&2
    exit 1
fi
version=$(sed -n 's/.*"resolved": "\([^"]*\)".*/\1/p' "$project/packages.lock.json")
native="$dir/packages/microsoft.web.webview2/$version/build/native"
# The project is restored from a copy, so that its obj/ folder stays out of the source tree. A changed lock file
# or project restores afresh into an empty folder, where the hash is checked on the downloaded package.
recipe=$(cat "$project/webview2-sdk.csproj" "$project/packages.lock.json" | sha256sum | cut -c1-16)
if [[ ! -f $dir/.restored || $(cat "$dir/.restored") != "$recipe" || ! -f $native/include/WebView2.h ]]; then
    rm -rf "$dir/packages" "$dir/project"
    mkdir -p "$dir/project"
    cp "$project/webview2-sdk.csproj" "$project/packages.lock.json" "$dir/project/"
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
        dotnet restore "$dir/project/webview2-sdk.csproj" --locked-mode --packages "$dir/packages" >"$dir/restore.log" 2>&1 ||
        { cat "$dir/restore.log" >&2; echo "The WebView2 SDK $version could not be restored." >&2; exit 1; }
    [[ -f $native/include/WebView2.h && -f $native/x64/WebView2Loader.dll ]] ||
        { echo "The restored WebView2 SDK $version lacks its headers or its x64 loader." >&2; exit 1; }
    echo "$recipe" >"$dir/.restored"
fi
echo "$native"
