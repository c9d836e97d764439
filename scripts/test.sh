#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 600)
# The Release build, built only: optimisation brings out warnings that the other build types do not show.
bash "$root/scripts/build.sh" "$root/build-release" -DCMAKE_BUILD_TYPE=Release
# The Windows build, cross-compiled with MinGW-w64, and its tests under Wine.
bash "$root/scripts/build-windows.sh"
