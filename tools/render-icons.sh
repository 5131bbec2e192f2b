#!/usr/bin/env bash
# Renders the raster icons from web/icons/icon.svg; the outputs are committed, so run this
# after changing the artwork, then node tools/bundle.mjs for the served copies. Needs rsvg-convert (librsvg2-bin), ImageMagick's convert and
# png2icns (icnsutils).
#   web/icons/icon-192.png, web/icons/icon-512.png  opaque, flattened on the artwork's corner colour
#   src/app/window_icon_32.rgba                         32x32, 8-bit RGBA, rows top to bottom, transparent corners
#   packaging/linux/icons/<N>x<N>/network.quenra.client.png  the desktop icon at the hicolor sizes
#   packaging/icons/32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico  the bundle icons
# Every raster keeps the artwork's transparent corners except the two page icons.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SVG="$ROOT/web/icons/icon.svg"
CORNER_COLOUR="#0f172a"

for tool in rsvg-convert convert png2icns; do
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
    "PNG8:$ROOT/web/icons/icon-$size.png"
done

rsvg-convert -w 32 -h 32 -o "$TMP/icon-32.png" "$SVG"
convert "$TMP/icon-32.png" -depth 8 "RGBA:$ROOT/src/app/window_icon_32.rgba"

# Transparent PNG without metadata chunks, so a re-render of the same artwork gives the same bytes.
render_png() { # size output
  rsvg-convert -w "$1" -h "$1" -o "$TMP/render.png" "$SVG"
  mkdir -p "$(dirname "$2")"
  convert "$TMP/render.png" -strip -define png:compression-level=9 -define png:exclude-chunks=all "PNG32:$2"
}

for size in 16 22 24 32 48 64 128 256 512; do
  render_png "$size" "$ROOT/packaging/linux/icons/${size}x${size}/network.quenra.client.png"
done

BUNDLE="$ROOT/packaging/icons"
render_png 32 "$BUNDLE/32x32.png"
render_png 128 "$BUNDLE/128x128.png"
render_png 256 "$BUNDLE/128x128@2x.png"
for size in 16 48 256 512; do render_png "$size" "$TMP/icns-$size.png"; done
png2icns "$BUNDLE/icon.icns" "$TMP"/icns-{16,48,256,512}.png >/dev/null
for size in 16 24 32 48 64 256; do render_png "$size" "$TMP/ico-$size.png"; done
convert "$TMP"/ico-{16,24,32,48,64,256}.png "$BUNDLE/icon.ico"

bytes=$(stat -c %s "$ROOT/src/app/window_icon_32.rgba")
[ "$bytes" -eq 4096 ] || { echo "render-icons: window icon is $bytes bytes, expected 4096" >&2; exit 1; }
ls -l "$ROOT/web/icons/icon-192.png" "$ROOT/web/icons/icon-512.png" "$ROOT/src/app/window_icon_32.rgba" \
  "$ROOT"/packaging/linux/icons/*/network.quenra.client.png "$BUNDLE"/*
