#!/usr/bin/env bash
# Installs the build into an empty prefix and checks it as a desktop would see it: every file in
# place, the desktop entry and the AppStream metainfo valid, the entry's command and icon found
# under the prefix, the desktop icon the same artwork as the window's own, and the installed
# command opening its window under Xvfb and exiting 0 when the window is closed.
# Usage: check-install.sh <build dir> <x11_close_window executable> <source dir>
set -euo pipefail
BUILD="$1" CLOSE_EXE="$2" SOURCE="$3"
APP_ID=network.quenra.client

fail() { echo "check-install: $*" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec "$SOURCE/tests/support/with-xvfb.sh" "$0" "$@"
fi

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
PREFIX="$TMP/prefix"

cmake --install "$BUILD" --prefix "$PREFIX" >"$TMP/install.log" || { cat "$TMP/install.log" >&2; exit 1; }

expected=(
  bin/quenra_gui_native bin/quenra-gui-native bin/quenra-standin-gateway
  "share/applications/$APP_ID.desktop" "share/metainfo/$APP_ID.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$APP_ID.svg"
)
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$APP_ID.png")
done
for path in "${expected[@]}"; do
  [ -f "$PREFIX/$path" ] || fail "not installed: $path"
done
[ "$(readlink "$PREFIX/bin/quenra-gui-native")" = quenra_gui_native ] ||
  fail "bin/quenra-gui-native does not point at quenra_gui_native beside it"
[ -x "$PREFIX/bin/quenra-gui-native" ] || fail "bin/quenra-gui-native is not executable"
# Nothing beyond what is listed (the list is the whole of what a user gets).
installed=$(cd "$PREFIX" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
listed=$(printf '%s\n' "${expected[@]}" | sort)
[ "$installed" = "$listed" ] || fail "installed files differ from the list:
$(diff <(echo "$listed") <(echo "$installed") || true)"

desktop-file-validate "$PREFIX/share/applications/$APP_ID.desktop"
appstreamcli validate --no-net "$PREFIX/share/metainfo/$APP_ID.metainfo.xml" >"$TMP/appstream.log" ||
  { cat "$TMP/appstream.log" >&2; fail "metainfo rejected"; }

entry="$PREFIX/share/applications/$APP_ID.desktop"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Name)" = "Quenra Client" ] || fail "Name is '$(key Name)'"
[ "$(key Icon)" = "$APP_ID" ] || fail "Icon is '$(key Icon)'"
[ -n "$(key 'Comment\[zh_CN\]')" ] || fail "no Chinese comment"
exec_cmd=$(key Exec | cut -d' ' -f1)
[ "$(PATH="$PREFIX/bin" command -v "$exec_cmd")" = "$PREFIX/bin/$exec_cmd" ] ||
  fail "Exec command $exec_cmd is not on PATH under the prefix"

# The desktop icon at 32x32 is, pixel for pixel, the window's compiled-in icon.
convert "$PREFIX/share/icons/hicolor/32x32/apps/$APP_ID.png" -depth 8 "RGBA:$TMP/icon.rgba"
cmp -s "$TMP/icon.rgba" "$SOURCE/src/app/window_icon_32.rgba" ||
  fail "the 32x32 desktop icon is not the window's own icon"

# The installed command, run by the name on PATH, opens its window and exits 0 when it is closed.
PATH="$PREFIX/bin:$PATH" "$(dirname "$0")/open-close-window.sh" "$exec_cmd" "$CLOSE_EXE"
echo "check-install: installed and validated under $PREFIX"
