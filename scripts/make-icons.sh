#!/usr/bin/env bash
# Regenerates the application icons in resources/ from resources/icon.svg:
#   icon.png   1024x1024
#   icon.ico   256 (PNG), 128, 64, 48, 32 and 16 pixels
#   icon.icns  one 1024x1024 element
# Needs rsvg-convert (librsvg2-bin), convert (imagemagick) and png2icns (icnsutils). The output
# carries no time stamps, so an unchanged SVG gives unchanged files.
set -euo pipefail
resources=$(cd "$(dirname "${BASH_SOURCE[0]}")/../resources" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rsvg-convert --width 1024 --height 1024 --format png --output "$work/icon.png" "$resources/icon.svg"
# Strip ancillary chunks (times, text) so the bytes depend on the picture alone.
convert "$work/icon.png" -strip -define png:exclude-chunks=date,time "PNG32:$resources/icon.png"

sizes=(256 128 64 48 32 16)
frames=()
for size in "${sizes[@]}"; do
  rsvg-convert --width "$size" --height "$size" --format png --output "$work/$size.png" \
    "$resources/icon.svg"
  frames+=("$work/$size.png")
done
convert "${frames[@]}" -strip "$resources/icon.ico"

png2icns "$resources/icon.icns" "$resources/icon.png" >/dev/null
