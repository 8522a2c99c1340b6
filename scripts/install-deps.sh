#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages the build, the tests and the demo need, when missing;
# scripts/install-deps.sh --windows adds those of the Windows build and its tests under Wine.
set -euo pipefail

# fonts-urw-base35 brings Nimbus Sans: the operator window is laid out for its narrow metrics, and
# the only face a bare system has (DejaVu Sans) is wide enough to clip the captions.
# libxcb1-dev: the Escape key's state on the X display; libxcb-xtest0-dev: its test types keys.
# ser2net serves the simulator over the network for the tests of network ports (loopback only).
# clang, its sanitizer and libFuzzer runtimes (libclang-rt-14-dev) and llvm-symbolizer (llvm-14)
# build and read the sanitizer tree and the fuzz targets.
packages=(build-essential cmake pkg-config clang-format googletest libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev libgl-dev libxcb1-dev libxcb-xtest0-dev fonts-urw-base35 xvfb xauth
          locales python3 python3-pytest ser2net clang libclang-rt-14-dev llvm-14)
# The Debian packages (debian/): debhelper and dh-python build them, lintian checks them.
# The Python package's test: a virtual environment (python3-venv) that pip installs into with
# setuptools and wheel, and mypy over the example.
packages+=(dpkg-dev debhelper dh-python lintian python3-venv python3-setuptools python3-wheel
           mypy)
# brelvon-tango and its tests: libtango and PyTango; a private MariaDB and the Tango database
# server (tango-db) that one test starts on loopback. dbconfig-no-thanks, and the answer below,
# keep tango-db from setting up a database of the machine's own.
packages+=(libtango-dev python3-tango python3-taurus tango-db dbconfig-no-thanks mariadb-server)
# With --windows, the Windows library's too (the test command; the demo does without): MinGW-w64
# for both architectures, widl (mingw-w64-tools) with Wine's IDL files (libwine-dev); Wine 8 to
# test it, 64-bit and (wine32, of the i386 architecture) 32-bit; gcc-multilib builds the tests'
# 32-bit pty shim; nsis (makensis) the installer; Wine's own fonts and ImageMagick the
# operator program's tests and screenshots.
if [ "${1:-}" = --windows ]; then
  packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools libwine-dev wine wine64
             wine32:i386 gcc-multilib nsis fonts-wine imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
need_root() {
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "$1 needs root: run this as root or install sudo." >&2
    exit 1
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  need_root "Installing ${missing[*]}"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  echo "Installing: ${missing[*]}"
  if [[ " ${missing[*]} " == *" tango-db "* ]]; then
    echo "tango-db tango-db/dbconfig-install boolean false" | as_root debconf-set-selections
  fi
  log=$(mktemp)
  # apt and dpkg print thousands of lines on a bare system: keep them for when something fails.
  if ! { as_root apt-get update -qq &&
         as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
           "${missing[@]}"; } </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    echo "Package installation failed (log above)." >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi

# The tests read numbers under a regional setting whose decimal separator is ",".
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  need_root "Generating the de_DE.UTF-8 locale"
  as_root sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen ||
    echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
fi
