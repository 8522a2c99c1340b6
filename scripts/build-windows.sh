#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Windows files for both architectures with MinGW-w64 and makes the installer
# with makensis:
#   scripts/build-windows.sh OUT
# leaves OUT/x64/ and OUT/x86/ (BRELVON.dll, regsvr32.exe, and Test_BRELVON.exe once it is
# built: what a lab may copy to a folder of its own) and OUT/brelvon-<version>-setup.exe.
# The build trees are WIN_BUILD_ROOT/win-x86_64 and WIN_BUILD_ROOT/win-i686 (default OUT/build;
# scripts/test-wine.sh passes its own, so that the test builds once).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/build-windows.sh OUT" >&2; exit 2; }
mkdir -p "$1"
out=$(realpath "$1")
root=$(realpath -m "${WIN_BUILD_ROOT:-$out/build}")
cd "$(dirname "$0")/.."
source=$(pwd)

scripts/install-deps.sh --windows

declare -A folder=([x86_64]=x64 [i686]=x86)
for arch in x86_64 i686; do
  dir=$root/win-$arch
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  if ! cmake --build "$dir" -j"$(nproc)" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2; exit 1
  fi
  dist=$out/${folder[$arch]}
  rm -rf "$dist"
  mkdir -p "$dist"
  for file in BRELVON.dll regsvr32.exe Test_BRELVON.exe; do
    [ -f "$dir/bin/$file" ] && cp "$dir/bin/$file" "$dist/"
  done
done

# The installer's texts, with Windows line ends: the licence and the README's Windows section.
files=$root/setup-files
mkdir -p "$files"
sed 's/$/\r/' LICENSE >"$files/LICENSE.txt"
awk '/^## / { on = ($0 == "## Windows") } on' README.md | sed 's/$/\r/' >"$files/README-Windows.txt"
[ -s "$files/README-Windows.txt" ] || { echo "build-windows: README.md has no Windows section" >&2; exit 1; }

version_nsh=$root/win-x86_64/packaging/win/version.nsh
version=$(sed -n 's/^!define BRELVON_VERSION "\(.*\)"/\1/p' "$version_nsh")
setup=$out/brelvon-$version-setup.exe
rm -f "$out"/brelvon-*-setup.exe
if ! makensis -V2 -DVERSION_NSH="$version_nsh" -DDIST="$out" -DFILES="$files" -DOUTFILE="$setup" \
     packaging/win/brelvon.nsi >"$root/makensis.log" 2>&1; then
  cat "$root/makensis.log" >&2; exit 1
fi
echo "build-windows: $setup"
