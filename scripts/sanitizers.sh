# SPDX-License-Identifier: MIT
# Sourced by scripts/sanitize.sh, scripts/tsan.sh and scripts/fuzz.sh.

# sanitizer_build BUILD_DIR address|thread [TARGET...]: configures a clang build with those
# sanitizers in BUILD_DIR and builds it (the named targets only, if any); the log is in
# BUILD_DIR/build.log and printed on failure. Exports the sanitizers' options for what runs next.
sanitizer_build() {
  local build=$1 kind=$2
  shift 2
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRELVON_SANITIZE="$kind" -DBRELVON_FUZZ_SECONDS="${FUZZ_SECONDS:-10}" >/dev/null
  sanitizer_env "$build"
  echo "Building with $kind sanitizers in $build ..."
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  if ! cmake --build "$build" -j"${JOBS:-$(nproc)}" "${targets[@]}" >"$build/build.log" 2>&1; then
    cat "$build/build.log"
    return 1
  fi
}

# sanitizer_suite BUILD_DIR address|thread [CTEST_ARG...]: builds the whole suite so and runs it.
sanitizer_suite() {
  local build=$1 kind=$2
  shift 2
  sanitizer_build "$build" "$kind"
  (cd "$build" &&
     QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${JOBS:-$(nproc)}" --timeout 600 "$@")
}

# sanitizer_env BUILD_DIR (configured): every report fatal, leaks checked against the
# suppressions, server libraries symbolized.
sanitizer_env() {
  local here build
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=$(cd "$1" && pwd)
  # No strict_string_checks: Qt's X11 platform gets its keymap through libxkbcommon-x11, which
  # hands strndup a length-bounded text that has no NUL inside its buffer, as strndup allows.
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1
  export LSAN_OPTIONS=suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=second_deadlock_stack=1
  # Made by the configuration (cmake/Sanitizers.cmake).
  export ASAN_SYMBOLIZER_PATH=$build/llvm-symbolizer-brelvon
  export TSAN_SYMBOLIZER_PATH=$ASAN_SYMBOLIZER_PATH
}
