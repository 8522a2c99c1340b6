#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the brelvon packages into a fresh Debian 12 (bookworm) system made for the purpose, a
# debootstrap chroot, and checks them there with scripts/deb-installed-check.sh, then that an
# upgrade keeps the machine-wide registration and removal takes it away. The machine
# itself gets nothing but the debootstrap package. Needs root and the Debian mirror this
# machine's apt uses (its sources); takes a few minutes.
#
#   scripts/deb-build.sh build/deb && scripts/deb-install-check.sh build/deb
#
# On a throw-away machine (a CI runner, a container) the test command can install the packages
# directly instead: BRELVON_DEB_INSTALL=1 scripts/test.sh
set -euo pipefail
folder=$(realpath "${1:?usage: $0 FOLDER (the packages from scripts/deb-build.sh)}")
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root (debootstrap, chroot)." >&2; exit 1; }
debs=()
for package in libautomation1 brelvon brelvon-tango python3-brelvon; do
  found=("$folder/${package}"_*.deb)
  [ -f "${found[0]}" ] || { echo "$0: no $package package in $folder" >&2; exit 1; }
  debs+=("${found[0]}")
done

mirror=$("$here/deb-apt-mirror.sh")
command -v debootstrap >/dev/null ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null

root=$(mktemp -d /var/tmp/brelvon-bookworm-XXXXXX)
cleanup() {
  umount -R "$root/dev" "$root/proc" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
echo "Making a fresh Debian 12 in $root from $mirror ..."
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 || {
  cat "$root.log"; exit 1; }
rm -f "$root.log"
# The program finds its folder through /proc/self/exe; the simulator needs pseudo-terminals.
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mkdir "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
cp "$here/deb-installed-check.sh" "$root/tmp/"
echo "Installing $(cd "$root/tmp/debs" && echo *.deb) ..."
chroot "$root" sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/debs/*.deb' \
  >/dev/null
for package in libautomation1 brelvon brelvon-tango python3-brelvon; do
  chroot "$root" dpkg -s "$package" | grep -E '^(Package|Status|Depends):'
done
chroot "$root" bash /tmp/deb-installed-check.sh
registered() { chroot "$root" grep -rqsF /usr/lib/brelvon/BRELVON.dll /var/lib/automation; }
echo "Installing brelvon again, as an upgrade does: its registration stays ..."
chroot "$root" sh -c 'dpkg -i /tmp/debs/brelvon_*.deb' >/dev/null
registered || { echo "FAILED: the upgrade lost the machine-wide registration" >&2; exit 1; }
echo "Removing brelvon: its machine-wide registration goes with it ..."
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq brelvon >/dev/null
! registered || { echo "FAILED: the machine-wide registration outlived the package" >&2; exit 1; }
echo "the packages install, work and remove cleanly"
