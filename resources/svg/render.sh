#!/usr/bin/env bash
# Renders every picture source resources/svg/<id>.svg to resources/png/<id>.png with
# rsvg-convert (package librsvg2-bin), then stores it in its form: the background as RGB,
# the flags and the dialog tile as palette pictures, the rest as RGBA. The PNGs are
# committed, so the build itself needs no renderer; run this after changing a source.
#
#   resources/svg/render.sh          every picture
#   resources/svg/render.sh 157 172  only these
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$here/../png
command -v rsvg-convert >/dev/null || { echo "render.sh: rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }

rgb=" 140 "
palette=" 152 153 154 155 156 161 162 163 166 170 178 "

if (($#)); then ids=("$@"); else ids=(); for f in "$here"/*.svg; do ids+=("$(basename "$f" .svg)"); done; fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for id in "${ids[@]}"; do
    rsvg-convert -o "$tmp/$id.png" "$here/$id.svg"
    form=rgba
    [[ $rgb == *" $id "* ]] && form=rgb
    [[ $palette == *" $id "* ]] && form=palette
    python3 "$here/pngform.py" "$form" "$tmp/$id.png" "$out/$id.png"
    echo "$id.png ($form)"
done
