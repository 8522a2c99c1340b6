#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the whole suite with ThreadSanitizer (clang) in its own build folder and runs it; a data
# race or lock-order report makes its program exit with 66, which fails the test it happens in.
# Not part of scripts/test.sh: it takes a full build of its own. Extra arguments go to ctest
# (e.g. -R Apartment).
#   TSAN_BUILD_DIR=build-tsan JOBS=$(nproc) scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/sanitizers.sh
sanitizer_suite "${TSAN_BUILD_DIR:-build-tsan}" thread "$@"
