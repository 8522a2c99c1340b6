# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154  # the variables of scripts/test-wine.sh
# The tests of Test_BRELVON.exe, both architectures, driven as a user would through WindowProbe
# (button messages, typed characters, the pointer, the Escape key, the real message box).
# Sourced by scripts/test-wine.sh in its one Wine session, after its own tests (the class is
# unregistered then). Leaves screenshots at 96 and 192 dpi, and one with StopMove's tooltip, in
# $work/winapp.
app_started=$(date +%s)
winapp=$work/winapp
source "$source/tests/winapp/window-driver.sh"

for arch in "${archs[@]}"; do
  window_for_arch
  echo "test-wine: Test_BRELVON.exe ($arch)"
  start_sim "$trace"
  set_dpi 96

  ! wp registered-before registered || fail "BRELVON.Stage registered before the program started"
  start_app start
  wp registered-start registered || fail "start-up did not register BRELVON.Stage"
  status=0; wp layout layout || status=$?
  passed_all "$status" "$aout/layout.txt" || { cat "$aout/layout.txt"; fail "the window's layout"; }

  # Connect reads the speeds and the position.
  wp click click Connect || fail "no Connect button"
  wp xspeed wait-text Xspeed 20 || fail "Connect showed no X speed"
  wp xpos wait-text Xpos 20 || fail "Connect showed no X position"
  [ "$(sent '6,2,')" -ge 1 ] || fail "Connect did not query the position"
  status=0; wp layout-connected layout || status=$?
  passed_all "$status" "$aout/layout-connected.txt" || fail "the connected window's layout"
  [ "$arch" = x86_64 ] && import -window root "$winapp/screenshot-96.png"

  # A pad jog to the right sends its Move line and refreshes the position until its stop.
  before=$(tr -d '\r' <"$aout/xpos.txt")
  polls_before=$(sent '6,2,')
  wp click click MoveInDirection3
  sleep 2
  wp jog-xpos read Xpos
  wp click click MoveInDirectionStop
  wait_enabled GetSpeed
  [ "$(sent '6,4,')" -ge 1 ] || fail "the jog sent no Move line"
  refreshes=$(( $(sent '6,2,') - polls_before ))
  [ "$refreshes" -ge 4 ] || fail "the jog refreshed $refreshes times in 2 s"
  [ "$(tr -d '\r' <"$aout/jog-xpos.txt")" != "$before" ] || fail "the jog left Xpos at $before"

  # StopMove during a waited MoveDist given through the input dialog.
  stops=$(sent '6,0,')
  wp click click MoveDist
  status=0; wp input-dist input 20 200000 0 || status=$?
  passed_all "$status" "$aout/input-dist.txt" || { cat "$aout/input-dist.txt"; fail "the input dialog"; }
  wait_sent '6,5,' 1 || fail "MoveDist sent no move line"
  # While the move runs, StopMove's tooltip says how to end it.
  wp tip-running hover StopMove || fail "the pointer onto StopMove"
  [ "$(tr -d '\r' <"$aout/tip-running.txt")" = "tip Ends the running move. Escape interrupts it too." ] ||
    fail "StopMove's tooltip during the move: $(cat "$aout/tip-running.txt")"
  [ "$arch" = x86_64 ] && import -window root "$winapp/screenshot-tooltip.png"
  wp click click StopMove
  # The interrupted move reports why it ended, as the Linux window does.
  wp stopped answer Test_BRELVON ok 5 || true
  sed -n 's/^text /    after StopMove: /p' "$aout/stopped.txt" | tr -d '\r'
  wait_enabled MoveDist
  [ "$(sent '6,0,')" -gt "$stops" ] || fail "StopMove sent no stop line"
  wp tip-idle hover StopMove || fail "the pointer onto StopMove"
  [ "$(tr -d '\r' <"$aout/tip-idle.txt")" = "no tip" ] ||
    fail "StopMove's tooltip after the move: $(cat "$aout/tip-idle.txt")"

  # A supervised move: Escape, OK on the question (the move line again), Escape, Cancel.
  moves=$(sent '6,5,') stops=$(sent '6,0,')
  wp click click MoveDist
  wp input-supervised input 20 100000 0 || fail "the input dialog of the supervised move"
  wait_sent '6,5,' $((moves + 1)) || fail "the supervised MoveDist sent no move line"
  press_escape
  wp answer-ok answer "BRELVON.DLL - Stage Control" ok 20 || fail "no question box after Escape"
  tr -d '\r' <"$aout/answer-ok.txt" | grep -q "^text You pressed \[ESC\]" || fail "the question's text"
  wait_sent '6,5,' $((moves + 2)) || fail "OK did not send the move line again"
  press_escape
  wp answer-cancel answer "BRELVON.DLL - Stage Control" cancel 20 ||
    fail "no question box after the second Escape"
  wp cancelled answer Test_BRELVON ok 20 || fail "no message after Cancel"
  tr -d '\r' <"$aout/cancelled.txt" |
    grep -q "^text MoveDist -Stage movement has been interrupted by the user!" ||
    fail "the message after Cancel: $(tr -d '\r' <"$aout/cancelled.txt")"
  wait_enabled MoveDist
  [ "$(sent '6,0,')" -ge $((stops + 2)) ] || fail "the two Escapes sent no stop lines"

  # The input dialog's close box cancels: no move.
  moves=$(sent '6,5,')
  wp click click MoveDist
  wp input-close input 20 close || fail "the input dialog to close"
  wait_enabled MoveDist
  [ "$(sent '6,5,')" -eq "$moves" ] || fail "a closed input dialog still moved"

  # The figures of this run, reported and not checked: the pad's refresh interval during the jog
  # and the status poll interval of the waited moves, from the simulator's trace.
  python3 "$source/tests/winapp/window-cadence.py" "$trace" | sed 's/^/    /'

  # Shut-down takes away the registration the program made.
  stop_app
  ! wp registered-end registered || fail "shut-down left BRELVON.Stage registered"

  # A registration that was there before the program (the installer's, say) stays.
  run "$aout/preregister.txt" "$wine" "$(winpath "$aout/app/regsvr32.exe")" /s \
    "$(winpath "$aout/app/BRELVON.dll")" || fail "regsvr32.exe /s before the program"
  start_app start-registered
  stop_app
  wp registered-kept registered || fail "shut-down took away a registration it did not make"
  run "$aout/unregister.txt" "$wine" "$(winpath "$aout/app/regsvr32.exe")" /u /s \
    "$(winpath "$aout/app/BRELVON.dll")" || fail "regsvr32.exe /u /s after the program"

  # Two windows at once: the first one closed leaves the registration the other relies on, the
  # last one takes it away, whichever of them made it.
  start_app first
  first_pid=$app_pid
  start_app second
  wp second-both wait 60 2 || fail "the second window did not show"
  wp close-one close 60 || fail "one of two windows did not end: $(cat "$aout/close-one.txt")"
  wp registered-one-left registered || fail "closing one of two windows took the registration away"
  wp close-other close 60 || fail "the last window did not end: $(cat "$aout/close-other.txt")"
  ! wp registered-none-left registered || fail "closing the last window left BRELVON.Stage registered"
  wait "$first_pid" || fail "the first Test_BRELVON.exe ended with status $?"
  wait "$app_pid" || fail "the second Test_BRELVON.exe ended with status $?"
  app_pid=

  # At 200 %: every control at its place at 192 dpi.
  if [ "$arch" = x86_64 ]; then
    set_dpi 192
    start_app start-192
    wp click click Connect
    wp xpos-192 wait-text Xpos 20 || fail "Connect at 192 dpi"
    status=0; wp layout-192 layout || status=$?
    passed_all "$status" "$aout/layout-192.txt" || { cat "$aout/layout-192.txt"; fail "the layout at 192 dpi"; }
    import -window root "$winapp/screenshot-192.png"
    stop_app
    set_dpi 96
  fi
done
echo "test-wine: Test_BRELVON.exe tests in $(( $(date +%s) - app_started )) s"
