#!/usr/bin/env bash
# Proves the project stands alone: clones the committed HEAD into an empty temporary folder with
# nothing beside it, configures there and builds and runs the URL parser tests, whose data must
# come from inside the tree. Only that one target is built to keep it cheap.
# Uncommitted changes are not part of the clone: commit before trusting a pass.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/scripts/lib/node-path.sh"

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
CLONE="$TMP/quenra-client"

git clone --quiet --no-hardlinks "$ROOT" "$CLONE"
# The clone must have nothing from the original tree beside or inside it.
[ "$(ls -A "$TMP")" = "quenra-client" ] || { echo "check-standalone: $TMP is not empty" >&2; exit 1; }
[ ! -e "$CLONE/build" ] || { echo "check-standalone: the clone holds a build folder" >&2; exit 1; }

cmake -S "$CLONE" -B "$CLONE/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$TMP/configure.log" 2>&1 ||
  { cat "$TMP/configure.log" >&2; exit 1; }
cmake --build "$CLONE/build" --target quenra_net_tests >"$TMP/build.log" 2>&1 ||
  { cat "$TMP/build.log" >&2; exit 1; }
# Runs the binary itself (not CTest) so a missing data file fails loudly rather than as "no tests".
"$CLONE/build/tests/host/net/quenra_net_tests" --gtest_brief=1
echo "check-standalone: a fresh clone of $(git -C "$ROOT" rev-parse --short HEAD) builds and passes the URL parser tests"
