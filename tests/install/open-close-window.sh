#!/usr/bin/env bash
# Starts a client command (as the desktop entry would, by name on PATH) with a fresh user, waits
# for its window, closes it as a window manager's close button does and expects exit status 0.
# Usage: open-close-window.sh <command> <x11_close_window executable>   (under an X display)
set -euo pipefail
CMD="$1" CLOSE_EXE="$2"
WINDOW_TITLE='Quenra 统一图形客户端'

fail() { echo "open-close-window: $*" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || fail "needs an X display (run under xvfb-run)"

TMP="$(mktemp -d)"
host_pid=""
cleanup() {
  [ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

mkdir -p "$TMP"/{home,data,config,cache,runtime} && chmod 700 "$TMP/runtime"
env HOME="$TMP/home" XDG_DATA_HOME="$TMP/data" XDG_CONFIG_HOME="$TMP/config" \
  XDG_CACHE_HOME="$TMP/cache" XDG_RUNTIME_DIR="$TMP/runtime" NO_AT_BRIDGE=1 \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$TMP/no-bus" \
  "$CMD" >"$TMP/host.log" 2>&1 &
host_pid=$!

window=""
for _ in $(seq 1 300); do
  for id in $(xdotool search --pid "$host_pid" 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$WINDOW_TITLE" ] && window=$id
  done
  [ -n "$window" ] && break
  kill -0 "$host_pid" 2>/dev/null || { cat "$TMP/host.log" >&2; fail "the installed program exited early"; }
  sleep 0.1
done
[ -n "$window" ] || { cat "$TMP/host.log" >&2; fail "no window titled '$WINDOW_TITLE' within 30 s"; }
# Give the page a moment to load so the close meets a running window, not a starting one.
sleep 1
"$CLOSE_EXE" "$window"

status=""
for _ in $(seq 1 300); do
  kill -0 "$host_pid" 2>/dev/null || { wait "$host_pid" && status=0 || status=$?; break; }
  sleep 0.1
done
[ -n "$status" ] || fail "still running 30 s after the window was closed"
host_pid=""
[ "$status" -eq 0 ] || { cat "$TMP/host.log" >&2; fail "exit status $status after the window was closed"; }
echo "open-close-window: $CMD opened its window and exited 0 on close"
