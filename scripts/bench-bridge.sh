#!/usr/bin/env bash
# Command bridge benchmark: prints figures, asserts nothing.
#   - round trip of get_system_info from the page through the bridge (p50/p99), under Xvfb
#   - ping_gateway against a bare TCP connect to the same loopback port
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target quenra_gui_e2e_probe quenra_ping_bench >/dev/null

echo ">> get_system_info round trip from the page"
xvfb-run -a -s "-screen 0 1400x900x24" node tools/bench/bridge-round-trip.mjs "$BUILD_DIR/tests/e2e/quenra_gui_e2e_probe"

echo ">> ping_gateway against a bare TCP connect (loopback)"
"$BUILD_DIR/tests/host/commands/quenra_ping_bench"
