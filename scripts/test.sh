#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# host unit tests and stand-in gateway tests (CTest), page tests in Chromium (node:test),
# the real host window and the installed client under Xvfb (CTest label e2e), and a fresh clone
# of HEAD with nothing beside it. The window tests and the page tests use different browsers and
# share nothing, so they run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
scripts/install-deps.sh
# Before the build, which writes the bundle again and would hide a stale or hand-edited one.
node tools/bundle.mjs --check
# The map names every folder under src/ and every page section.
node tools/check-architecture.mjs
scripts/build.sh
scripts/check-format.sh

echo ">> fresh clone (no siblings) builds and passes the URL parser tests"
scripts/check-standalone.sh

echo ">> native tests (CTest)"
ctest --test-dir build --output-on-failure -j2 -LE e2e

mkdir -p build/test-logs
e2e_log=build/test-logs/e2e.log
echo ">> real window tests under Xvfb (CTest, label e2e), in the background: $e2e_log"
ctest --test-dir build --output-on-failure -L e2e >"$e2e_log" 2>&1 &
e2e_pid=$!

# Two files at a time: a page test mostly waits (on timers, the stand-in, the browser), so the pair
# takes about half the time of one after another on two cores.
echo ">> page tests in Chromium (node:test, two files at a time)"
web_status=0
node --test --test-concurrency=2 tests/web/ || web_status=$?

e2e_status=0
wait "$e2e_pid" || e2e_status=$?
echo ">> real window tests under Xvfb (CTest, label e2e)"
cat "$e2e_log"
exit $((web_status || e2e_status))
