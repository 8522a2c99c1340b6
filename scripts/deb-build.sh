#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (debian/: libautomation1, libautomation-dev, brelvon,
# brelvon-tango, python3-brelvon) from a copy of the source tree, so that the tree stays clean,
# and puts them with their .changes file into OUTDIR (default build/deb).
#
#   scripts/deb-build.sh [OUTDIR]
#
# DEB_BUILD_OPTIONS passes through: "nocheck" builds only what the packages hold and runs no
# test (the test command does this: it has run the suite already); a "parallel=N" there is kept,
# otherwise the build takes every core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/deb}")
version=$(cd "$root" && dpkg-parsechangelog -S Version)
work=$(mktemp -d "${TMPDIR:-/tmp}/brelvon-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT

src=$work/brelvon-$version
mkdir -p "$src" "$out"
# The tracked files and the new ones not ignored; without git, the tree less its build folders.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done |
     tar --null --no-recursion -T - -cf -) | tar -xf - -C "$src"
else
  tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

profiles=
case " ${DEB_BUILD_OPTIONS:-} " in *" nocheck "*) profiles=nocheck ;; esac
jobs="parallel=$(nproc)"
case " ${DEB_BUILD_OPTIONS:-} " in *" parallel="*) jobs= ;; esac
echo "Building the Debian packages in $src ..."
if ! (cd "$src" && DEB_BUILD_PROFILES=$profiles \
        DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} $jobs" dpkg-buildpackage -us -uc -b) \
        >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "dpkg-buildpackage failed (log above)." >&2
  exit 1
fi
cp "$work/build.log" "$out/build.log"
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out/"
ls "$out"/*.deb
