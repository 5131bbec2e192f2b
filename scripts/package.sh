#!/usr/bin/env bash
# Builds the Debian package of the client into build/package/ (not part of the test command).
# Dependencies come from the shared-library scan (dpkg-shlibdeps, package dpkg-dev).
# scripts/check-package.sh then installs it into a fresh minimal Debian root and opens the window.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
scripts/install-deps.sh
node tools/bundle.mjs --check
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNODE_EXECUTABLE="$(command -v node)" >/dev/null
cmake --build build --target quenra_gui_native quenra-standin-gateway
rm -rf build/package
cpack --config build/CPackConfig.cmake
ls -l build/package/*.deb
