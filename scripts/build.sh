#!/usr/bin/env bash
# Bundles the page, then configures and builds every native target (host, stand-in gateway, tests).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
node tools/bundle.mjs
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DNODE_EXECUTABLE="$(command -v node)" >/dev/null
cmake --build build
