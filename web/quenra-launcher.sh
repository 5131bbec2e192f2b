#!/usr/bin/env bash
# Starts the Quenra client from the directory this script sits in: served over loopback by
# python3 when available (so the offline cache works), otherwise opened as a file.
set -e

DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PORT=8190

echo ">> Starting Quenra Unified Graphical Client..."

if command -v python3 >/dev/null 2>&1; then
  URL="http://127.0.0.1:$PORT"
  # Loopback only: the directory is not offered to the rest of the network.
  python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$DIR" >/dev/null 2>&1 &
  SERVER_PID=$!
  trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  sleep 0.5
  if command -v xdg-open >/dev/null 2>&1; then
    xdg-open "$URL"
  elif command -v open >/dev/null 2>&1; then
    open "$URL"
  else
    echo "Please open $URL in your browser."
  fi
  wait "$SERVER_PID"
else
  PAGE="$DIR/index.html"
  if command -v xdg-open >/dev/null 2>&1; then
    xdg-open "$PAGE"
  elif command -v open >/dev/null 2>&1; then
    open "$PAGE"
  else
    echo "Please open $PAGE in your browser."
  fi
fi
