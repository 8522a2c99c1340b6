#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything and runs every test, fuzz targets replaying their seeds; warnings are errors
# here, as in CI. Then the same suite again under AddressSanitizer and UndefinedBehaviorSanitizer
# in its own build folder, each fuzz target fuzzing for a few seconds (scripts/sanitize.sh). Last,
# the Windows library cross-built for both architectures and tested under Wine
# (scripts/test-wine.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
scripts/check-format.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVON_WERROR=ON >/dev/null
echo "Building in $build ..."
if ! cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1; then
  cat "$build/build.log"; exit 1
fi
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300)
scripts/sanitize.sh
# The Windows library, cross-built and tested under Wine against this build's stage-sim.
BUILD_DIR=$build scripts/test-wine.sh
