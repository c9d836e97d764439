#!/usr/bin/env bash
# Builds the Windows program with MinGW-w64 into build-windows/ and runs its tests under Wine:
# scripts/build-windows.sh [--no-tests]. The dependency builds and the restored WebView2 SDK are kept in
# build-windows/deps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build-windows"
bash "$root/scripts/windows-deps.sh" "$dir/deps"
webview2_sdk=$(bash "$root/scripts/webview2-sdk.sh" "$dir/deps/webview2-sdk" | tail -1)
# The tool that embeds the front end runs during the build, so it is built for this machine.
cmake -S "$root/tools/embed-assets" -B "$dir/host-tools" -G Ninja >/dev/null
cmake --build "$dir/host-tools" >/dev/null

PKG_CONFIG_LIBDIR="$dir/deps/prefix/lib/pkgconfig" cmake -S "$root" -B "$dir/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQUORVEX_WEBVIEW2_SDK="$webview2_sdk" -DQUORVEX_HOST_EMBED_ASSETS="$dir/host-tools/quorvex-embed-assets" \
    -DQUORVEX_WINDOWS_DEPS="$dir/deps/prefix" -DCMAKE_PREFIX_PATH="$dir/deps/prefix" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-test.sh" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST -DQUORVEX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$dir/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
[[ ${1:-} == --no-tests ]] && exit 0

# Fresh private prefixes for every run, without a display, Mono or Gecko. Their temporary folder lies on the
# Z: drive (the Unix root), so that test helpers that run as Linux programs see the same paths. The second
# prefix's user is jürgen: Wine names the profile folder after $USER, so the user's folders there
# (C:\users\jürgen\AppData\Local, ...) hold a name outside ASCII; scripts/wine-test.sh runs the tests that ask
# for it there.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export WINEPREFIX="$dir/wine"
# Wine reads $USER and file names in the locale's character set, so jürgen needs a UTF-8 one; a bare environment
# (no LANG, as in a container) has none. C.UTF-8 is built into Debian's C library.
[[ $(locale charmap 2>/dev/null) == UTF-8 ]] || export LC_ALL=C.UTF-8
umlaut_prefix="$dir/wine-umlaut"
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX" "$umlaut_prefix" "$dir/tmp"
mkdir -p "$dir/tmp"
windows_tmp="Z:$(echo "$dir/tmp" | tr / '\\')"
make_prefix() {
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
    # The null display driver: windows (the single-instance hand-over's hidden one) work without an X server.
    /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
    for variable in TEMP TMP; do
        /usr/lib/wine/wine64 reg add 'HKCU\Environment' /v "$variable" /t REG_SZ /d "$windows_tmp" /f >/dev/null 2>&1
    done
    /usr/lib/wine/wineserver -w
    /usr/lib/wine/wineserver -p
}
# Side by side: each takes Wine's whole start-up.
make_prefix &
main_made=$!
WINEPREFIX=$umlaut_prefix USER=jürgen make_prefix &
umlaut_made=$!
wait "$main_made"
wait "$umlaut_made"
trap '/usr/lib/wine/wineserver -k || true; WINEPREFIX=$umlaut_prefix /usr/lib/wine/wineserver -k || true' EXIT
# Wine's own background processes start with the first program and end with the last one. One program that
# waits on its input keeps them up for the whole run, so that none of them is started by (and holds the
# output pipe of) a test. It ends when this script's end closes its input.
exec 4> >(exec /usr/lib/wine/wine64 cmd >/dev/null 2>&1)
exec 5> >(WINEPREFIX=$umlaut_prefix USER=jürgen exec /usr/lib/wine/wine64 cmd >/dev/null 2>&1)
# The keeper starts in the background, so the first test could still come first and start them itself (its
# list of tests then never ends for CTest). One program run to its end here has them started before any test.
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
WINEPREFIX=$umlaut_prefix USER=jürgen /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
[[ -d $umlaut_prefix/drive_c/users/jürgen ]] || { echo "Wine made no profile jürgen in $umlaut_prefix"; exit 1; }

# Tests under Wine cannot start python3 themselves: they ask this spool for loopback update servers. It
# ends, with its servers, when this script's end closes its standard input.
exec 3> >(exec python3 "$root/tests/support/update_server_spool.py" "$dir/tmp/spool")
export QUORVEX_UPDATE_SERVER_SPOOL="$windows_tmp\\spool"
# These tests check POSIX behaviour exactly: permission bits, Linux's error texts, a file name that is not
# UTF-8, or a running program's file replaced under it (Windows refuses that). The Windows
# tests in tests/windows check the same services by Windows rules.
posix_only='^(SettingsFile\.(AFileThatCannotBeReadGivesTheSystemsText|AFailedWriteKeepsTheOldFile)'
posix_only+='|AtomicFile\.AFailureLeavesTheTargetAsItWasAndReportsTheSystemError'
posix_only+='|DispatchTest\.ARejectionWithAPathOfAnyBytesIsValidUtf8'
posix_only+='|HeadlessTest\.TheLauncherStillRunsFromItsInstallationAfterItsFileIsReplaced'
posix_only+='|DownloadDirectories\.(CreatedPrivateWithMissingParents|FileInTheWayFailsWithTheSystemText)'
posix_only+='|RefreshTest\.(ACacheFileThatCannotBeWrittenKeepsThePreviousCatalog|SettingsThatCannotBeSavedLeaveTheNewCatalogInUseButOffline))$'
cd "$dir/build"
# CTest lists each test program's tests (--gtest_list_tests under Wine) before it runs any; one listing that
# takes longer than its limit ends the whole run, and the retry below does not cover it. On a loaded machine
# Wine now and then starts a program that slowly: the lists are made here first, and a listing that timed
# out is tried once more, named in the output. A program that hangs while listing times out twice and fails.
listing="$dir/ctest-listing.log"
listing_retried=
for attempt in 1 2; do
    if ctest -N >"$listing" 2>&1; then
        break
    fi
    slow=$(grep -o "Path: '.*'" "$listing" | sed -e 's/^Path: .//' -e 's/.$//' -e 's/.* //' || true)
    if [[ $attempt == 2 ]] || ! grep -q 'Process terminated due to timeout' "$listing"; then
        cat "$listing"
        exit 1
    fi
    listing_retried=${slow##*/}
    echo "Listing the tests of ${listing_retried:-a test program} timed out; listing once more."
done
# A test that fails is run once more: on a loaded machine a Wine program now and then ends before its main
# runs, with no output at all. A failure of the test itself fails twice.
log="$dir/ctest-output.log"
status=0
ctest --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 600 --repeat until-pass:2 -E "$posix_only" \
    --output-log "$log" || status=$?
# The retry must not hide a fault of ours that comes and goes: every test that passed only on its second
# run is named at the end.
passed_on_retry=$(awk '
    match($0, /Test +#[0-9]+: [^ ]+ /) {
        name = substr($0, RSTART, RLENGTH); sub(/^Test +#[0-9]+: /, "", name); sub(/ $/, "", name)
        if ($0 ~ /   Passed +[0-9.]+ sec/) { if (name in failed) print name } else failed[name] = 1
    }' "$log")
if [[ -n $passed_on_retry ]]; then
    echo
    echo "Passed only on the second run:"
    printf '    %s\n' $passed_on_retry
fi
if [[ -n $listing_retried ]]; then
    echo
    echo "Listed only on the second try: $listing_retried"
fi
exit "$status"
