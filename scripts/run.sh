#!/usr/bin/env bash
# Builds the client, starts the stand-in gateway on 127.0.0.1:8185 with a fresh token
# (unless something already listens there), then opens the client window.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
scripts/install-deps.sh
scripts/build.sh

PORT=8185
DATA_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/quenra-standin-gateway"
mkdir -p "$DATA_DIR"
gateway_pid=""
if (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null; then
  echo ">> something already listens on 127.0.0.1:$PORT; using it as the local gateway"
else
  token_file="$DATA_DIR/tokens"
  token="$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')"
  (umask 077; printf '%s\n' "$token" > "$token_file")
  build/gateway/quenra-standin-gateway --port "$PORT" --data-dir "$DATA_DIR/objects" --token-file "$token_file" &
  gateway_pid=$!
  trap '[ -n "$gateway_pid" ] && kill "$gateway_pid" 2>/dev/null || true' EXIT
  echo ">> stand-in gateway on http://127.0.0.1:$PORT, administrator token: $token"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo ">> no display found; starting the client under Xvfb"
  xvfb-run -a -s "-screen 0 1400x900x24" build/src/quenra_gui_native
else
  build/src/quenra_gui_native
fi
