#!/usr/bin/env bash
# Regenerates the application icons from resources/icon.svg:
#   resources/icon.png   1024x1024
#   resources/icon.ico   256 (PNG), 128, 64, 48, 32 and 16 pixels
#   resources/icon.icns  one 1024x1024 element
#   data/icons/NxN.png   the desktop theme's sizes, installed under share/icons/hicolor
# Needs rsvg-convert (librsvg2-bin), convert (imagemagick) and png2icns (icnsutils). The output
# carries no time stamps, so an unchanged SVG gives unchanged files.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
resources=$root/resources
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Draws the SVG at one size into a PNG without ancillary chunks (times, text), so the bytes depend
# on the picture alone.
draw() {
  local size=$1 output=$2
  rsvg-convert --width "$size" --height "$size" --format png --output "$work/drawn.png" \
    "$resources/icon.svg"
  convert "$work/drawn.png" -strip -define png:exclude-chunks=date,time "PNG32:$output"
}

draw 1024 "$resources/icon.png"

sizes=(256 128 64 48 32 16)
frames=()
for size in "${sizes[@]}"; do
  rsvg-convert --width "$size" --height "$size" --format png --output "$work/$size.png" \
    "$resources/icon.svg"
  frames+=("$work/$size.png")
done
convert "${frames[@]}" -strip "$resources/icon.ico"

png2icns "$resources/icon.icns" "$resources/icon.png" >/dev/null

mkdir -p "$root/data/icons"
for size in 16 24 32 48 64 128 256 512; do
  draw "$size" "$root/data/icons/${size}x${size}.png"
done
