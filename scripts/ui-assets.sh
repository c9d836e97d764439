#!/usr/bin/env bash
# Assembles the front end as the program embeds it: scripts/ui-assets.sh OUTDIR
# (Placeholder until the page lands: copies the page files of ui/.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
mkdir -p "$out"
for page_file in index.html app.js style.css; do
    install -m 0644 "$root/ui/$page_file" "$out/$page_file"
done
