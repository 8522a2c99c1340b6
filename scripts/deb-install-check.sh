#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a brelvon .deb into a fresh Debian 12 (bookworm) system made for the purpose, a
# debootstrap chroot, and checks it there with scripts/deb-installed-check.sh. The machine itself
# gets nothing but the debootstrap package. Needs root and Debian's mirror; takes a few minutes.
#
#   scripts/deb-install-check.sh build/brelvon_1.0.0_amd64.deb   (cd build && cpack -G DEB)
#
# On a throw-away machine (a CI runner, a container) the test command can install the package
# directly instead: BRELVON_DEB_INSTALL=1 scripts/test.sh
set -euo pipefail
deb=$(realpath "${1:?usage: $0 PACKAGE.deb}")
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root (debootstrap, chroot)." >&2; exit 1; }
command -v debootstrap >/dev/null ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null

root=$(mktemp -d /var/tmp/brelvon-bookworm-XXXXXX)
cleanup() {
  umount -R "$root/dev" "$root/proc" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
echo "Making a fresh Debian 12 in $root ..."
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.log" 2>&1 || {
  cat "$root.log"; exit 1; }
rm -f "$root.log"
# The program finds its folder through /proc/self/exe; the simulator needs pseudo-terminals.
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
cp "$deb" "$here/deb-installed-check.sh" "$root/tmp/"
echo "Installing $(basename "$deb") ..."
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  "/tmp/$(basename "$deb")" >/dev/null
chroot "$root" dpkg -s brelvon | grep -E '^(Status|Depends):'
chroot "$root" bash /tmp/deb-installed-check.sh
