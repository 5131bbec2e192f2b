#!/usr/bin/env bash
# Renders the raster icons from dist/icons/icon.svg; the outputs are committed, so run this
# after changing the artwork. Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
#   dist/icons/icon-192.png, dist/icons/icon-512.png  opaque, flattened on the artwork's corner colour
#   src/app/window_icon_32.rgba                         32x32, 8-bit RGBA, rows top to bottom, transparent corners
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SVG="$ROOT/dist/icons/icon.svg"
CORNER_COLOUR="#0f172a"

for tool in rsvg-convert convert; do
  command -v "$tool" >/dev/null || { echo "render-icons: $tool is required" >&2; exit 1; }
done

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

for size in 192 512; do
  rsvg-convert -w "$size" -h "$size" -o "$TMP/icon-$size.png" "$SVG"
  # Opaque and palette-reduced: install surfaces mask the square themselves.
  convert "$TMP/icon-$size.png" -background "$CORNER_COLOUR" -alpha remove -alpha off -strip \
    -dither None -colors 256 \
    -define png:compression-level=9 -define png:compression-filter=5 -define png:exclude-chunks=all \
    "PNG8:$ROOT/dist/icons/icon-$size.png"
done

rsvg-convert -w 32 -h 32 -o "$TMP/icon-32.png" "$SVG"
convert "$TMP/icon-32.png" -depth 8 "RGBA:$ROOT/src/app/window_icon_32.rgba"

bytes=$(stat -c %s "$ROOT/src/app/window_icon_32.rgba")
[ "$bytes" -eq 4096 ] || { echo "render-icons: window icon is $bytes bytes, expected 4096" >&2; exit 1; }
ls -l "$ROOT/dist/icons/icon-192.png" "$ROOT/dist/icons/icon-512.png" "$ROOT/src/app/window_icon_32.rgba"
