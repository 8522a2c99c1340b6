# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154  # the variables of scripts/test-wine.sh
# The operator program's figures under Wine, both architectures: the time from the program's
# start to its window shown (it shows it once it has registered and created its Stage object),
# the median of five starts; and, from one session driven as a user would, the pad's refresh
# interval while a direction jogs and the status poll interval of a waited MoveDist, against
# their 234 ms and 100 ms. Sourced by `scripts/test-wine.sh --bench` in its Wine session.
winapp=$work/winbench
source "$source/tests/winapp/window-driver.sh"
set_dpi 96
for arch in "${archs[@]}"; do
  window_for_arch
  start_sim "$trace"
  echo "Test_BRELVON.exe ($arch) under Wine:"
  wp startup startup "$(winpath "$aout/app/Test_BRELVON.exe")" 5 || fail "the start-up runs"
  runs=$(tr -d '\r' <"$aout/startup.txt" | sed -n 's/^run //p' | paste -sd ' ')
  median=$(tr -d '\r' <"$aout/startup.txt" | sed -n 's/^median //p')
  echo "  start to the window shown, object created: median ${median:-?} ms of 5 (${runs// /, } ms)"

  start_app session
  wp click click Connect
  wp xpos wait-text Xpos 20 || fail "Connect showed no position"
  wp click click MoveInDirection3
  sleep 5
  wp click click MoveInDirectionStop
  wait_enabled GetSpeed
  wp click click MoveDist
  wp input input 20 20000 0 || fail "the input dialog"
  wait_enabled MoveDist
  stop_app
  python3 "$source/tests/winapp/window-cadence.py" "$trace" | sed 's/^/  /'
done
