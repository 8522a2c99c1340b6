#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the fuzz targets longer than the test suite does (10 s each there), and tells each one's
# executions per second and coverage.
#   scripts/fuzz.sh [SECONDS [NAME...]]     default: 600 s for each of every target
#   JOBS=N    targets fuzzed at a time (default: half the cores, at least 1)
#   SANITIZE_BUILD_DIR=build-sanitize   the AddressSanitizer tree it shares with scripts/sanitize.sh
# Names are those of tests/fuzz/corpus/<NAME>. Each target starts from its seeds there and from
# what it found before (<build>/fuzz-corpus/<NAME>, which grows run by run). A finding is saved as
# <build>/fuzz-artifacts/<NAME>-crash-<hash> (or -leak-, -timeout-); replay it with
#   <build>/tests/bin/fuzz_<NAME> <file>
# and, once fixed, add it to tests/fuzz/corpus/<NAME>/ so that every later run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/sanitizers.sh
seconds=${1:-600}
shift || true
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for d in tests/fuzz/corpus/*/; do names+=("$(basename "$d")"); done
fi
build=${SANITIZE_BUILD_DIR:-build-sanitize}
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
sanitizer_build "$build" address "${targets[@]}"

jobs=${JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1
logs=$build/fuzz-logs
mkdir -p "$logs" "$build/fuzz-artifacts"
echo "Fuzzing ${names[*]} for $seconds s each, $jobs at a time; logs in $logs"

fuzz_one() {
  local name=$1
  set +e
  mkdir -p "$build/fuzz-corpus/$name"
  "$build/tests/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
    "$build/fuzz-corpus/$name" "tests/fuzz/corpus/$name" >"$logs/$name.log" 2>&1
  echo $? >"$logs/$name.status"
}

failed=()
running=0
for n in "${names[@]}"; do
  fuzz_one "$n" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

printf '%-20s %12s %8s %8s %8s  %s\n' target exec/s cov ft corpus result
for n in "${names[@]}"; do
  log=$logs/$n.log
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$done_line")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if [ "$(cat "$logs/$n.status" 2>/dev/null)" = 0 ]; then
    result=ok
  else
    result="FOUND (see $log)"
    failed+=("$n")
  fi
  printf '%-20s %12s %8s %8s %8s  %s\n' "$n" "${rate:--}" "${cov:--}" "${ft:--}" "${corp:--}" "$result"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings in: ${failed[*]} (inputs in $build/fuzz-artifacts/)" >&2
  exit 1
fi
