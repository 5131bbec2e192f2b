#!/usr/bin/env bash
# Host benchmark: prints figures, asserts nothing.
#   - size of the stripped executable
#   - p50/p99 handler time for /app.js and /index.html against a memcpy of the same bytes
# The window's start-up and memory are measured by scripts/bench.sh beside other engines.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target quenra_gui_native quenra_asset_handler_bench >/dev/null

exe="$BUILD_DIR/src/quenra_gui_native"
stripped="$(mktemp)"
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$exe"
echo ">> executable size: $(stat -c %s "$exe") bytes as built, $(stat -c %s "$stripped") bytes stripped"

echo ">> app-origin handler (decompress per request) against memcpy of the plain bytes"
"$BUILD_DIR/tests/host/assets/quenra_asset_handler_bench"
