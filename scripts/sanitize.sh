#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the whole suite with AddressSanitizer + UndefinedBehaviorSanitizer (clang) in its own
# build folder and runs it, each fuzz target included for FUZZ_SECONDS (default 10). Any
# sanitizer report, leak not suppressed by name in tests/sanitizers/lsan.supp, or fuzz finding
# fails the run. Extra arguments go to ctest (e.g. -L fuzz, -R Stage).
#   SANITIZE_BUILD_DIR=build-sanitize FUZZ_SECONDS=10 JOBS=$(nproc) scripts/sanitize.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/sanitizers.sh
sanitizer_suite "${SANITIZE_BUILD_DIR:-build-sanitize}" address "$@"
