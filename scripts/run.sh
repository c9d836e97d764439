#!/usr/bin/env bash
# Sets up, builds and runs what exists of the launcher's main job (see the README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
echo "Built. The launcher's main job is not runnable yet; run 'bash scripts/test.sh' to see what works."
