#!/usr/bin/env bash
# Prints the stand-in gateway's object-store throughput over loopback (64 MiB up and down as
# 4096 sequential 16 KiB tool calls on one keep-alive connection). Figures only; nothing is asserted.
# --soak [--minutes N | --seconds N] instead keeps 4 uploading and 4 reading keyed clients busy
# (10 minutes by default) and prints the gateway's RSS as it goes.
# Pass --url http://127.0.0.1:PORT --token T to measure a gateway that is already running.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target quenra-gateway-bench
"$BUILD_DIR/gateway/quenra-gateway-bench" "$@"
