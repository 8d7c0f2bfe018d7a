#!/usr/bin/env bash
# Draws the application icon (a microphone in the accent colours on a dark tile) and writes
#   assets/icon.ico  sizes 16, 24, 32, 48, 64 and 256 (the tray and window icon)
#   assets/icon.png  256x256 (desktop entries and icon themes on Linux)
# Needs ImageMagick's `convert`. Run from anywhere; the output is committed, so this only has to
# run again when the drawing changes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

CYAN='#00f2ff'
PURPLE='#7000ff'
TILE='#16161e'

# The tile: a rounded square with a thin purple rim.
convert -size 256x256 xc:none -fill "$TILE" -stroke "$PURPLE" -strokewidth 6 \
    -draw 'roundrectangle 6,6 249,249 52,52' "$work/tile.png"

# The microphone as a white-on-black mask: capsule, holder arc, stem and foot.
convert -size 256x256 xc:black -fill white -stroke none \
    -draw 'roundrectangle 96,34 160,150 32,32' \
    -fill none -stroke white -strokewidth 14 \
    -draw 'path "M 68,116 A 60,60 0 0 0 188,116"' \
    -draw 'line 128,184 128,208' \
    -stroke none -fill white -draw 'roundrectangle 88,202 168,218 8,8' \
    "$work/mask.png"

# Cyan at the top fading to purple at the foot, cut out by the mask.
convert -size 256x256 "gradient:$CYAN-$PURPLE" "$work/mask.png" -alpha off \
    -compose CopyOpacity -composite "$work/mic.png"

convert "$work/tile.png" "$work/mic.png" -compose over -composite "$work/icon-256.png"

mkdir -p "$root/assets"
convert "$work/icon-256.png" -strip "PNG32:$root/assets/icon.png"
convert "$work/icon-256.png" -depth 8 -define icon:auto-resize=256,64,48,32,24,16 "$root/assets/icon.ico"
echo "wrote $root/assets/icon.ico and $root/assets/icon.png"
