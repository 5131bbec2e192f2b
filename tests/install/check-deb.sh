#!/usr/bin/env bash
# Runs as root inside a fresh minimal Debian root that scripts/check-package.sh prepared: installs
# the package with apt as a user would (its dependencies only, no recommends), checks what it put
# there and that it brought the fonts the page needs (none is there before), opens the installed
# client's window under Xvfb, then purges the package and checks that none of its files is left.
# Usage: check-deb.sh <package .deb> <x11_close_window executable>
set -euo pipefail
DEB="$1" CLOSE_EXE="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
PKG=quenra-gui-native
APP_ID=network.quenra.client
# An emoji icon the page draws (📦), as fontconfig names its code point.
EMOJI_CHARSET=1f4e6

fail() { echo "check-deb: $*" >&2; exit 1; }
apt_install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }
cjk_fonts() { fc-list :lang=zh family; }
emoji_fonts() { fc-list ":charset=$EMOJI_CHARSET" family; }

# What the check itself needs, none of which brings a CJK or emoji font.
apt-get update -qq
apt_install xvfb xdotool fontconfig desktop-file-utils appstream
[ -z "$(cjk_fonts)" ] || fail "a CJK font is present before the package is installed: $(cjk_fonts)"
[ -z "$(emoji_fonts)" ] || fail "an emoji font is present before the package is installed"

# Folders the package brings that are not here yet must go again with it.
mapfile -t new_dirs < <(dpkg-deb -c "$DEB" | awk '$1 ~ /^d/ {print substr($6, 2)}' |
  while read -r dir; do [ -e "$dir" ] || echo "${dir%/}"; done)

apt_install "$DEB"
mapfile -t files < <(dpkg -L "$PKG" | while read -r path; do [ -d "$path" ] || echo "$path"; done)
echo "check-deb: installed ${#files[@]} files"
for path in /usr/bin/quenra_gui_native /usr/bin/quenra-gui-native /usr/bin/quenra-standin-gateway \
  "/usr/share/applications/$APP_ID.desktop" "/usr/share/metainfo/$APP_ID.metainfo.xml" \
  "/usr/share/icons/hicolor/scalable/apps/$APP_ID.svg" "/usr/share/icons/hicolor/48x48/apps/$APP_ID.png"; do
  printf '%s\n' "${files[@]}" | grep -qx "$path" || fail "the package did not install $path"
done
desktop-file-validate "/usr/share/applications/$APP_ID.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$APP_ID.metainfo.xml" >/dev/null
[ "$(command -v quenra-gui-native)" = /usr/bin/quenra-gui-native ] || fail "quenra-gui-native is not on PATH"

[ -n "$(cjk_fonts)" ] || fail "no CJK font after installing the package (fc-list :lang=zh is empty)"
[ -n "$(emoji_fonts)" ] || fail "no emoji font after installing the package"
echo "check-deb: CJK font: $(cjk_fonts | head -n1); emoji font: $(emoji_fonts | head -n1)"

"$HERE/with-xvfb.sh" "$HERE/open-close-window.sh" quenra-gui-native "$CLOSE_EXE"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$PKG" >/dev/null
dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q 'ok installed' && fail "$PKG is still installed"
left=()
for path in "${files[@]}"; do [ -e "$path" ] || [ -L "$path" ] && left+=("$path"); done
# A folder the package brought may stay only where a package it pulled in (an icon theme) owns it too.
for path in "${new_dirs[@]}"; do
  [ -e "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1 && left+=("$path")
done
((${#left[@]} == 0)) || fail "left behind after purge: ${left[*]}"
echo "check-deb: installed, fonts present, opened its window, purged; nothing left behind"
