#!/usr/bin/env bash
# Remakes app/resources/sintesi.ico, the Windows programs' icon, from the
# drawing app/resources/sintesi.svg: each size rendered by rsvg-convert,
# packed by icotool (256 px kept as PNG, the smaller sizes as bitmaps for the
# older parts of the shell). Needs librsvg2-bin and icoutils.
#   tools/make-icon.sh [OUTPUT.ico]   (default: the committed icon)
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-app/resources/sintesi.ico}
scratch=$(mktemp -d -t sintesi-icon-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
bitmaps=()
for size in 16 24 32 48 64; do
  rsvg-convert -w "$size" -h "$size" -o "$scratch/$size.png" app/resources/sintesi.svg
  bitmaps+=("$scratch/$size.png")
done
rsvg-convert -w 256 -h 256 -o "$scratch/256.png" app/resources/sintesi.svg
icotool -c -o "$output" "${bitmaps[@]}" -r "$scratch/256.png"
