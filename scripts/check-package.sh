#!/usr/bin/env bash
# Installs the package that scripts/package.sh built on this machine (needs root), checks what it
# put there, opens the installed client's window under Xvfb, then purges the package and checks
# that none of its files is left. Refuses to run when the package is already installed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
PKG=quenra-gui-native
APP_ID=network.quenra.client
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo

fail() { echo "check-package: $*" >&2; exit 1; }

debs=(build/package/"$PKG"_*.deb)
[ -f "${debs[0]}" ] || fail "no package in build/package (run scripts/package.sh)"
deb="$(realpath "${debs[0]}")"
close_exe=build/tests/e2e/x11_close_window
[ -x "$close_exe" ] || cmake --build build --target x11_close_window

depends=$(dpkg-deb -f "$deb" Depends)
echo "check-package: Depends: $depends"
# The shared-library scan must have found the web view and the toolkit.
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libc6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib"
done

if dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q 'ok installed'; then
  fail "$PKG is already installed; remove it first"
fi

# Folders the package brings that are not here yet must go again with it.
mapfile -t new_dirs < <(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ {print substr($6, 2)}' |
  while read -r dir; do [ -e "$dir" ] || echo "${dir%/}"; done)

DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb" >/dev/null
mapfile -t files < <(dpkg -L "$PKG" | while read -r path; do [ -d "$path" ] || echo "$path"; done)
echo "check-package: installed ${#files[@]} files"
for path in /usr/bin/quenra_gui_native /usr/bin/quenra-gui-native /usr/bin/quenra-standin-gateway \
  "/usr/share/applications/$APP_ID.desktop" "/usr/share/metainfo/$APP_ID.metainfo.xml" \
  "/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" "/usr/share/icons/hicolor/48x48/apps/$APP_ID.png"; do
  printf '%s\n' "${files[@]}" | grep -qx "$path" || fail "the package did not install $path"
done
desktop-file-validate "/usr/share/applications/$APP_ID.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$APP_ID.metainfo.xml" >/dev/null
[ "$(command -v quenra-gui-native)" = /usr/bin/quenra-gui-native ] || fail "quenra-gui-native is not on PATH"
xvfb-run -a -s "-screen 0 1400x900x24" tests/install/open-close-window.sh quenra-gui-native "$close_exe"

DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq "$PKG" >/dev/null
dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q 'ok installed' && fail "$PKG is still installed"
left=()
for path in "${files[@]}" "${new_dirs[@]}"; do [ -e "$path" ] || [ -L "$path" ] && left+=("$path"); done
((${#left[@]} == 0)) || fail "left behind after purge: ${left[*]}"
echo "check-package: installed, opened its window, purged; nothing left behind"
