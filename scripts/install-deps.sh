#!/usr/bin/env bash
# Installs everything the client, the stand-in gateway and the tests need on a Debian 12 machine.
# Idempotent: when every package is present it only runs `npm ci` if node_modules is stale.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev
  libbrotli-dev nlohmann-json3-dev libssl-dev libunistring-dev libasio-dev libcpp-httplib-dev
  libgtest-dev googletest
  xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk fonts-noto-color-emoji dbus-x11
  chromium
  librsvg2-bin icnsutils desktop-file-utils appstream dpkg-dev file
)

missing=()
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo ">> installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install. A node_modules that is a symlink
# is a shared install owned elsewhere: npm ci would empty its target and replace the link.
stamp=node_modules/.install-stamp
if [ -L node_modules ]; then
  :
elif [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
  touch "$stamp"
fi
