#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# host unit tests and stand-in gateway tests (CTest), page tests in Chromium (node:test),
# and the real host window under Xvfb (CTest label e2e).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
node tools/bundle.mjs --check
scripts/check-format.sh

echo ">> native tests (CTest)"
ctest --test-dir build --output-on-failure -j2 -LE e2e

echo ">> real window tests under Xvfb (CTest, label e2e)"
ctest --test-dir build --output-on-failure -L e2e

echo ">> page tests in Chromium (node:test)"
node --test --test-concurrency=1 tests/web/
