#!/usr/bin/env bash
# Prints the transfer benchmark in both engines: a verified upload and download of 64 MiB through
# the tool console against the stand-in gateway, beside a bare fetch loop of the same requests in
# the same page, first in Chromium (headless) and then in the host window (WebKitGTK, under
# xvfb-run when there is no display); then the client / bare throughput ratios of both, up and
# down; then the host's own transfers in the host window against the page's path in the same
# window and against the plain keep-alive bench client, with the host's peak memory, ending with
# one "native / in-page <direction>: N.Nx" line per direction; then the host's transfer engine alone,
# without the window; last the same engine across a link of --rtt-ms round trip and --rate-mbit
# (the project's delay proxy in front of the stand-in): written ahead, one call at a time (a
# --one-at-a-time-mib round, scaled to the size), each as a ratio to the link's own time for the
# Base64 payload; then the page's own path in Chromium across the same link (a verified download
# with reads in flight, and a --one-at-a-time-mib upload), and the desktop window across it (tool
# calls, then the host moving the object). Figures only; nothing is asserted.
#   scripts/bench-transfer.sh [--size-mib N] [--rounds N] [--rtt-ms 50] [--rate-mbit 100]
#                             [--one-at-a-time-mib 4] [--link-only]
# The host-window run needs 127.0.0.1:8185 free: the page may reach no other local address.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
BUILD_DIR="${BUILD_DIR:-build}"
node tools/bundle.mjs >/dev/null
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$BUILD_DIR" --target quenra-standin-gateway quenra-gateway-bench quenra_gui_e2e_probe \
  quenra_transfer_bench >/dev/null
export QUENRA_GATEWAY_BIN="$PWD/$BUILD_DIR/gateway/quenra-standin-gateway"
export QUENRA_PROBE_EXE="$PWD/$BUILD_DIR/tests/e2e/quenra_gui_e2e_probe"
export QUENRA_GATEWAY_BENCH_BIN="$PWD/$BUILD_DIR/gateway/quenra-gateway-bench"

size_args=()
rtt_ms=50
rate_mbit=100
single_mib=4
link_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rtt-ms) rtt_ms="$2"; shift 2 ;;
    --rate-mbit) rate_mbit="$2"; shift 2 ;;
    --one-at-a-time-mib) single_mib="$2"; shift 2 ;;
    --link-only) link_only=1; shift ;;
    *) size_args+=("$1"); shift ;;
  esac
done
set -- "${size_args[@]}"

link_bench() {
  echo "== The host's transfer engine across a link over https: ${rtt_ms} ms round trip, ${rate_mbit} Mbit/s"
  echo "   (delay proxy carrying TLS to the tests' own TLS front before the stand-in)"
  "$BUILD_DIR/tests/host/transfer/quenra_transfer_bench" "$@" --runs 1 --rtt-ms "$rtt_ms" --rate-mbit "$rate_mbit" \
    --one-at-a-time-mib "$single_mib" --tls
  echo
  echo "== The page's own path across the same link (Chromium)"
  node tests/bench/transfer-bench-link.mjs "$@" --rtt-ms "$rtt_ms" --rate-mbit "$rate_mbit" --upload-mib "$single_mib"
  echo
  echo "== The desktop window across the same link (plain HTTP: the window reaches no other local origin)"
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    node tests/bench/window-link-bench.mjs "$@" --rtt-ms "$rtt_ms" --rate-mbit "$rate_mbit"
  else
    tests/support/with-xvfb.sh node tests/bench/window-link-bench.mjs "$@" --rtt-ms "$rtt_ms" --rate-mbit "$rate_mbit"
  fi
}
if [ "$link_only" = 1 ]; then
  link_bench "$@"
  exit 0
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT

echo "== Chromium"
node tests/bench/transfer-bench.mjs "$@" | tee -a "$log"
echo
echo "== Host window (WebKitGTK)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  node tests/bench/transfer-bench-host.mjs "$@" | tee -a "$log"
else
  xvfb-run -a -s "-screen 0 1400x900x24" node tests/bench/transfer-bench-host.mjs "$@" | tee -a "$log"
fi
echo
grep '^RESULT ' "$log" | sed 's/^RESULT //' | node -e '
  const rows = require("fs").readFileSync(0, "utf8").trim().split("\n").filter(Boolean).map(JSON.parse);
  console.log("Transfer, client / bare throughput (1.00 = as fast as the bare loop; ms per transfer, mean of the rounds)");
  console.log("engine".padEnd(16), "size".padStart(7), "  up client", "  up bare", " up ratio", " down client", " down bare", " down ratio");
  for (const r of rows) {
    console.log(r.engine.padEnd(16), `${r.size_mib} MiB`.padStart(7),
      String(r.upload.client_ms).padStart(11), String(r.upload.bare_ms).padStart(9), r.upload.ratio.toFixed(2).padStart(9),
      String(r.download.client_ms).padStart(12), String(r.download.bare_ms).padStart(10), r.download.ratio.toFixed(2).padStart(11));
  }
'
echo
echo "== Host window, native transfers (the host moves the object)"
native_log="$(mktemp)"
trap 'rm -f "$log" "$native_log"' EXIT
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  node tests/bench/transfer-bench-native.mjs "$@" | tee "$native_log"
else
  xvfb-run -a -s "-screen 0 1400x900x24" node tests/bench/transfer-bench-native.mjs "$@" | tee "$native_log"
fi
echo
echo "== The host's transfer engine alone (no window, one transfer thread as in the window)"
"$BUILD_DIR/tests/host/transfer/quenra_transfer_bench" "$@"
echo
link_bench "$@"
