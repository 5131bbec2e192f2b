#!/usr/bin/env bash
# Every benchmark in one run. Prints figures and asserts nothing; a part whose tools are missing
# is skipped with the reason, a part that fails is reported and the rest still runs.
#
#   scripts/bench.sh            RUNS=5 rounds of the window comparison (medians printed)
#   HOST_BEFORE=path/to/an/earlier/quenra_gui_native scripts/bench.sh
#                               adds an earlier build of the host to the same rounds
#   PAGE_BEFORE=path/to/an/earlier/dist scripts/bench.sh
#                               adds the bare window and Chromium showing an earlier page
#   scripts/bench.sh --window-only
#                               only the window comparison
#
# First the window comparison (tools/bench/window-bench.mjs): the host window, a bare WebKitGTK
# window and Chromium's app mode showing the same page, interleaved; start-up and whole-tree PSS
# with their ratios. Then the benchmarks listed in BENCHMARKS below, one after another.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
BUILD_DIR="${BUILD_DIR:-build}"
RUNS="${RUNS:-5}"
CHROMIUM="${CHROMIUM:-/usr/bin/chromium}"

# The other benchmarks, in order: "title|tools it needs|shell command". Add one by adding a line.
BENCHMARKS=(
  "executable size and app-origin handler|cmake strip|scripts/bench-host.sh"
  "command bridge round trip and ping_gateway|cmake xvfb-run node|scripts/bench-bridge.sh"
  "stand-in gateway object store, plain client|cmake|scripts/bench-gateway.sh"
  "64 MiB transfers through the page against a bare loop, in Chromium and in the host window|cmake node xvfb-run $CHROMIUM|scripts/bench-transfer.sh"
)

missing_tools() {
  local tool missing=()
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  echo "${missing[*]}"
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

window_comparison() {
  echo "== window start-up and memory: host, bare WebKitGTK, Chromium app mode"
  local missing
  missing="$(missing_tools cmake node)"
  if [ -n "$missing" ]; then echo "skipped: missing $missing"; return; fi
  if ! cmake --build "$BUILD_DIR" --target quenra_gui_native quenra_bare_webview_bench >/dev/null; then
    echo "failed: could not build the host and the bare window"
    return
  fi
  local extra=()
  if [ -x "$CHROMIUM" ]; then extra=(--chromium "$CHROMIUM"); fi
  if [ -n "${HOST_BEFORE:-}" ]; then extra+=(--host-before "$HOST_BEFORE"); fi
  if [ -n "${PAGE_BEFORE:-}" ]; then extra+=(--dist-before "$PAGE_BEFORE"); fi
  local command=(node tools/bench/window-bench.mjs --host "$BUILD_DIR/src/quenra_gui_native"
    --bare "$BUILD_DIR/tests/e2e/quenra_bare_webview_bench" --dist "$PWD/dist" --runs "$RUNS" "${extra[@]}")

  # A desktop has a session bus; without one GLib would start a bus per process.
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    missing="$(missing_tools dbus-run-session)"
    if [ -n "$missing" ]; then echo "skipped: no session bus and no dbus-run-session"; return; fi
    command=(dbus-run-session -- "${command[@]}")
  fi
  local own_display=""
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    missing="$(missing_tools xvfb-run)"
    if [ -n "$missing" ]; then echo "skipped: no display and no xvfb-run"; return; fi
    command=(xvfb-run -a -s "-screen 0 1400x900x24" "${command[@]}")
    own_display=1
  fi
  # The page's local gateway port is fixed. With a display of our own, a private network
  # namespace keeps the port (and its traffic) apart from anything else on the machine.
  if { [ -n "$own_display" ] || port_in_use 8185; } && command -v ip >/dev/null 2>&1; then
    local isolate
    for isolate in "unshare -n" "unshare -rn"; do
      if $isolate true 2>/dev/null; then
        command=($isolate -- sh -c 'ip link set lo up && exec "$@"' sh "${command[@]}")
        echo "(in a private network namespace)"
        break
      fi
    done
  fi
  # The private bus daemon's chatter is not a figure.
  "${command[@]}" 2> >(grep -v -e '^dbus-daemon\[' -e '^SpiRegistry daemon' >&2) || echo "failed (status $?)"
}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null ||
  { echo "cannot configure $BUILD_DIR"; exit 1; }
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
window_comparison
if [ "${1:-}" = "--window-only" ]; then exit 0; fi

for entry in "${BENCHMARKS[@]}"; do
  IFS='|' read -r title tools command <<<"$entry"
  echo
  echo "== $title ($command)"
  # shellcheck disable=SC2086 # the tool list is words on purpose
  missing="$(missing_tools $tools)"
  if [ -n "$missing" ]; then echo "skipped: missing $missing"; continue; fi
  bash -c "$command" || echo "failed (status $?)"
done
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
