#!/usr/bin/env bash
# Assembles the page exactly as the program embeds it: scripts/ui-assets.sh OUTDIR
# index.html, app.js and style.css from ui/, and under fonts/ the three variable faces with their licence texts,
# taken from the pinned font packages in node_modules (installed by scripts/setup.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -ne 1 || -z $1 ]]; then
    echo "usage: scripts/ui-assets.sh OUTDIR" >&2
    exit 2
fi
out=$1

# package directory, file inside its files/ folder, name under fonts/, licence name under fonts/
fonts=(
    "archivo archivo-latin-wdth-normal.woff2 OFL-Archivo.txt"
    "inter inter-latin-wght-normal.woff2 OFL-Inter.txt"
    "geist-mono geist-mono-latin-wght-normal.woff2 OFL-GeistMono.txt"
)

missing=()
for entry in "${fonts[@]}"; do
    read -r package file _ <<<"$entry"
    dir="$root/node_modules/@fontsource-variable/$package"
    [[ -f $dir/files/$file && -f $dir/LICENSE ]] || missing+=("@fontsource-variable/$package")
done
if ((${#missing[@]} > 0)); then
    echo "ui-assets: font packages not installed: ${missing[*]}" >&2
    echo "ui-assets: run scripts/setup.sh (it runs npm ci) first" >&2
    exit 1
fi

mkdir -p "$out/fonts"
for page_file in index.html app.js style.css; do
    install -m 0644 "$root/ui/$page_file" "$out/$page_file"
done
for entry in "${fonts[@]}"; do
    read -r package file licence <<<"$entry"
    dir="$root/node_modules/@fontsource-variable/$package"
    install -m 0644 "$dir/files/$file" "$out/fonts/$file"
    install -m 0644 "$dir/LICENSE" "$out/fonts/$licence"
done
