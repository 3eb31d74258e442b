#!/usr/bin/env bash
# Renders the program's icon (resources/svg/128.svg, the window's picture 128) at the fixed
# sizes the hicolor theme gets beside the scalable source. The 128-pixel size is picture 128
# itself (resources/png/128.png). The PNGs are committed, so the build needs no renderer; run
# this after changing the icon.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
svg=$here/../../resources/svg
command -v rsvg-convert >/dev/null || { echo "render.sh: rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 24 32 48 64 256; do
    rsvg-convert -w "$size" -h "$size" -o "$tmp/$size.png" "$svg/128.svg"
    python3 "$svg/pngform.py" rgba "$tmp/$size.png" "$here/$size.png"
    echo "$size.png"
done
