#!/usr/bin/env bash
# Builds everything and runs every test. Warnings are errors here, as in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVON_WERROR=ON >/dev/null
echo "Building in $build ..."
if ! cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1; then
  cat "$build/build.log"; exit 1
fi
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300)
# The Windows library, cross-built and tested under Wine against this build's stage-sim.
BUILD_DIR=$build scripts/test-wine.sh
