#!/usr/bin/env bash
# Draws the icons of the settings screen's sidebar in the screens' light text colour on a
# transparent background and writes them as 64x64 PNG files to src/ui/qml/screens/icons/:
#   home        a house: the home view
#   microphone  the speech recognition
#   equalizer   level bars: the audio input
#   settings    a gear: the general settings
#   smart_toy   a robot head: the text correction by the language model
#   visibility  an eye: the appearance of the overlay
#   terminal    a prompt in a window: the log
#   history     a clock face with a turning arrow: the transcript history
# Each is drawn at 256x256 as a white mask and scaled down, so the edges are smooth. Needs
# ImageMagick's `convert`. The output is committed; run this again only when a drawing changes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=$root/src/ui/qml/screens/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

COLOUR='#e8eaed'

# mask NAME DRAW-ARGS...: a white-on-black mask of 256x256.
mask() {
    local name=$1
    shift
    convert -size 256x256 xc:black "$@" "$work/$name-mask.png"
}

# The shapes. Strokes are 18 px wide at this size (about 4.5 px at 64).
mask microphone -fill white -stroke none \
    -draw 'roundrectangle 92,24 164,150 36,36' \
    -fill none -stroke white -strokewidth 18 \
    -draw 'path "M 60,112 A 68,68 0 0 0 196,112"' \
    -draw 'line 128,186 128,214' \
    -stroke none -fill white -draw 'roundrectangle 80,206 176,226 10,10'

# A gear: eight teeth round a ring with a hole.
gear=(-fill white -stroke none)
for angle in 0 45 90 135 180 225 270 315; do
    gear+=(-draw "translate 128,128 rotate $angle roundrectangle -22,-112 22,-62 6,6")
done
mask equalizer -fill white -stroke none \
    -draw 'roundrectangle 22,100 58,236 16,16' \
    -draw 'roundrectangle 82,40 118,236 16,16' \
    -draw 'roundrectangle 138,130 174,236 16,16' \
    -draw 'roundrectangle 198,70 234,236 16,16'

mask settings "${gear[@]}" -draw 'circle 128,128 128,44' \
    -fill black -draw 'circle 128,128 128,94'

mask smart_toy -fill white -stroke none \
    -draw 'roundrectangle 44,72 212,212 34,34' \
    -draw 'circle 128,30 128,14' \
    -draw 'rectangle 120,30 136,74' \
    -draw 'roundrectangle 14,118 40,172 10,10' \
    -draw 'roundrectangle 216,118 242,172 10,10' \
    -fill black \
    -draw 'circle 92,130 92,108' \
    -draw 'circle 164,130 164,108' \
    -draw 'roundrectangle 92,170 164,184 6,6'

mask visibility -fill none -stroke white -strokewidth 18 \
    -draw 'path "M 18,128 Q 128,24 238,128 Q 128,232 18,128 Z"' \
    -stroke none -fill white -draw 'circle 128,128 128,86' \
    -fill black -draw 'circle 128,128 128,108'

mask terminal -fill none -stroke white -strokewidth 18 \
    -draw 'roundrectangle 20,36 236,220 24,24' \
    -draw 'polyline 62,94 108,128 62,162' \
    -draw 'line 124,166 190,166'

mask home -fill white -stroke none \
    -draw 'polygon 128,22 240,122 212,122 212,230 44,230 44,122 16,122' \
    -fill black -draw 'roundrectangle 104,150 152,232 8,8'

mask history -fill none -stroke white -strokewidth 18 \
    -draw 'path "M 52,92 A 88,88 0 1 1 40,128"' \
    -draw 'polyline 128,76 128,132 168,156' \
    -stroke none -fill white -draw 'polygon 22,66 82,78 40,124'

for name in home microphone equalizer settings smart_toy visibility terminal history; do
    convert -size 256x256 "xc:$COLOUR" "$work/$name-mask.png" -alpha off \
        -compose CopyOpacity -composite -resize 64x64 -strip "PNG32:$out/$name.png"
done
echo "wrote the icons to $out"
