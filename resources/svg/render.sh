#!/usr/bin/env bash
# Renders every picture source resources/svg/<id>.svg to resources/png/<id>.png, and at twice
# the size to resources/png/<id>@2x.png for screens of high density, with rsvg-convert
# (package librsvg2-bin), then stores each in its form: the background as RGB,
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
    form=rgba
    [[ $rgb == *" $id "* ]] && form=rgb
    [[ $palette == *" $id "* ]] && form=palette
    for zoom in 1 2; do
        name=$id.png
        ((zoom == 1)) || name=$id@${zoom}x.png
        rsvg-convert --zoom "$zoom" -o "$tmp/$name" "$here/$id.svg"
        python3 "$here/pngform.py" "$form" "$tmp/$name" "$out/$name"
        echo "$name ($form)"
    done
done
