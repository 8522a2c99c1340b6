#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer + UndefinedBehaviorSanitizer (clang) in its own
# build folder and runs it, fuzz targets included (each for FUZZ_SECONDS, default 10). Any
# sanitizer report, unsuppressed leak or fuzz finding fails the run.
#   SANITIZE_BUILD_DIR=build-sanitize FUZZ_SECONDS=10 JOBS=$(nproc) scripts/sanitize.sh [ctest args]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${SANITIZE_BUILD_DIR:-build-sanitize}
jobs=${JOBS:-$(nproc)}
source scripts/sanitizer-env.sh

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRELVON_SANITIZE=address -DBRELVON_FUZZ_SECONDS="${FUZZ_SECONDS:-10}" >/dev/null
echo "Building the sanitizer suite in $build ..."
if ! cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1; then
  cat "$build/build.log"; exit 1
fi
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 600 "$@"
