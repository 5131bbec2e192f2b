#!/usr/bin/env bash
# Installs the package that scripts/package.sh built into a fresh minimal Debian 12 root (debootstrap
# minbase, as bare as a new machine), not on this machine: there it checks what the package put
# there, that it brought a CJK and an emoji font, opens the installed client's window under Xvfb,
# purges the package and checks that none of its files is left (tests/install/check-deb.sh).
# Needs root (sudo), debootstrap and Debian's apt. The minimal root is made once and kept as a
# tarball in build/fresh-root/ (QUENRA_DEBIAN_MIRROR overrides the mirror, else this machine's);
# every run unpacks a new root from it. Downloaded packages are kept there between runs too.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/node-path.sh
PKG=quenra-gui-native
SUITE=bookworm
CACHE="$PWD/build/fresh-root"
TARBALL="$CACHE/$SUITE-minbase.tar"
ROOT="$CACHE/root"
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo

fail() { echo "check-package: $*" >&2; exit 1; }

debs=(build/package/"$PKG"_*.deb)
[ -f "${debs[0]}" ] || fail "no package in build/package (run scripts/package.sh)"
deb="$(realpath "${debs[0]}")"
close_exe=build/tests/e2e/x11_close_window
[ -x "$close_exe" ] || cmake --build build --target x11_close_window

depends=$(dpkg-deb -f "$deb" Depends)
echo "check-package: Depends: $depends"
# The shared-library scan must have found the web view and the toolkit; the fonts are listed by hand.
for dep in libwebkit2gtk-4.1-0 libgtk-3-0 libc6 fonts-noto-cjk fonts-noto-color-emoji; do
  grep -q "\b$dep\b" <<<"$depends" || fail "Depends lacks $dep"
done

# The first Debian mirror this machine's apt uses (one-line or deb822 sources), or the default.
debian_mirror() {
  local kind="$1" uri
  uri=$( { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
             awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) { print $i; break } }'
           sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | tr ' ' '\n'
         } | sed 's|/*$||' | grep -m1 -E "/$kind\$" || true)
  echo "${uri:-http://deb.debian.org/$kind}"
}
MIRROR="${QUENRA_DEBIAN_MIRROR:-$(debian_mirror debian)}"
SECURITY_MIRROR="${QUENRA_DEBIAN_SECURITY_MIRROR:-$(debian_mirror debian-security)}"

mounted_under() { grep -qF " $1/" /proc/self/mounts; }
unmount_root() {
  local dir
  for dir in var/cache/apt/archives dev/shm dev/pts dev sys proc; do
    if mountpoint -q "$ROOT/$dir"; then $SUDO umount -R "$ROOT/$dir"; fi
  done
}
remove_root() {
  unmount_root
  # Never remove a tree that still has this machine's /dev or /sys mounted inside it.
  if mounted_under "$ROOT"; then echo "check-package: $ROOT still has mounts; left in place" >&2; return 1; fi
  $SUDO rm -rf "$ROOT"
}

command -v debootstrap >/dev/null 2>&1 || {
  echo ">> installing debootstrap"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
}
mkdir -p "$CACHE/apt-archives"
if [ ! -f "$TARBALL" ]; then
  echo ">> debootstrap --variant=minbase $SUITE from $MIRROR (once; kept as $TARBALL)"
  $SUDO rm -rf "$CACHE/bootstrap"
  $SUDO debootstrap --variant=minbase "$SUITE" "$CACHE/bootstrap" "$MIRROR" >"$CACHE/debootstrap.log" 2>&1 ||
    { tail -n 20 "$CACHE/debootstrap.log" >&2; fail "debootstrap failed (log: $CACHE/debootstrap.log)"; }
  $SUDO tar -C "$CACHE/bootstrap" -cf "$TARBALL.part" .
  $SUDO mv "$TARBALL.part" "$TARBALL"
  $SUDO rm -rf "$CACHE/bootstrap"
fi

remove_root
trap 'remove_root' EXIT
mkdir -p "$ROOT"
$SUDO tar -C "$ROOT" -xf "$TARBALL"
# As an installed system has them: the release, its updates and its security updates.
printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s %s-security main\n' \
  "$MIRROR" "$SUITE" "$MIRROR" "$SUITE" "$SECURITY_MIRROR" "$SUITE" | $SUDO tee "$ROOT/etc/apt/sources.list" >/dev/null
$SUDO cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
$SUDO mount -t proc proc "$ROOT/proc"
$SUDO mount --rbind /sys "$ROOT/sys" && $SUDO mount --make-rslave "$ROOT/sys"
for dir in dev dev/pts dev/shm; do $SUDO mount --bind "/$dir" "$ROOT/$dir"; done
$SUDO mount --bind "$CACHE/apt-archives" "$ROOT/var/cache/apt/archives"

check="$ROOT/root/package-check"
$SUDO mkdir -p "$check"
$SUDO cp "$deb" "$close_exe" tests/install/check-deb.sh tests/install/open-close-window.sh \
  tests/support/with-xvfb.sh "$check/"
echo ">> installing $(basename "$deb") into a fresh $SUITE minbase root ($ROOT)"
$SUDO chroot "$ROOT" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash /root/package-check/check-deb.sh "/root/package-check/$(basename "$deb")" /root/package-check/x11_close_window
echo "check-package: the package installs, brings its fonts and opens its window on a fresh $SUITE"
