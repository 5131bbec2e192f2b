#!/usr/bin/env bash
# Runs a command on a display of its own: a fresh Xvfb that picks a free display number itself
# (-displayfd) and is waited for when the command ends. `xvfb-run -a` guesses the number from lock
# files and does not wait for its server to go, so a test started right after another could meet
# the previous server still going away and fail with "cannot open display". -noreset: by default
# the server resets when its last client goes, and a window started during that reset (the next
# of several windows a test opens one after another) cannot open the display either.
# Usage: with-xvfb.sh <command> [args...]     (XVFB_SCREEN=WxHxD, default 1400x900x24)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: with-xvfb.sh <command> [args...]" >&2; exit 2; }

tmp="$(mktemp -d)"
xvfb_pid=""
stop_server() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap stop_server EXIT
trap 'exit 143' TERM INT

Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1400x900x24}" -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 300); do
  grep -q . "$tmp/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
display="$(head -n1 "$tmp/display")"
[ -n "$display" ] || { echo "with-xvfb: Xvfb gave no display within 30 s" >&2; exit 1; }

status=0
DISPLAY=":$display" "$@" || status=$?
exit "$status"
