# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154  # the variables of scripts/test-wine.sh
# Drives Test_BRELVON.exe through WindowProbe, for the window's tests and its benchmark; sourced
# by them inside scripts/test-wine.sh's one Wine session, whose build, work, wine64, run, fail,
# winpath, programs_for, shim_dir and ports_intact it uses. The caller sets winapp (a folder
# for this part's files) and, per architecture, arch and then calls window_for_arch.
mkdir -p "$winapp"

# For $arch: aout (its output folder, with the program, its library and regsvr32.exe copied
# into aout/app), the programs of programs_for, wprobe, and trace (the simulator's trace).
window_for_arch() {
  aout=$winapp/$arch
  mkdir -p "$aout/app"
  programs_for
  wprobe=$(winpath "$build/win-$arch/bin/WindowProbe.exe")
  cp "$build/win-$arch/bin/"{Test_BRELVON.exe,BRELVON.dll,regsvr32.exe} "$aout/app/"
  trace=$aout/trace.txt
}
# Wine's own fonts in the prefix: without them a dialog renders about a sixth too wide.
mkdir -p "$work/prefix/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/* "$work/prefix/drive_c/windows/Fonts/"

wp() {  # $1: output name, then the probe's command
  local name=$1; shift
  ports_intact
  run "$aout/$name.txt" "$wine" "$wprobe" "$@"
}

set_dpi() {  # $1: dots per inch, read by each Wine program at its start
  "$wine64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >"$winapp/dpi.txt" 2>&1
}

start_app() {  # $1: log name; the window shown, or a failure
  ports_intact
  LD_PRELOAD="$shim_dir/\$LIB/pty-framing-shim.so" timeout 300 "$wine" \
    "$(winpath "$aout/app/Test_BRELVON.exe")" >"$aout/$1.txt" 2>&1 &
  app_pid=$!
  wp "$1-wait" wait 60 || fail "the window did not show ($1)"
}

stop_app() {  # closes the window and waits for the program's end
  wp close close || true
  wait "$app_pid" || fail "Test_BRELVON.exe ended with status $?"
  app_pid=
}

press_escape() { wp escape escape; }  # the window brought to the front, then the key

sent() { tr -d '\r' <"$trace" | grep -c "< $1" || true; }  # lines sent to the controller

wait_sent() {  # $1: a line's start, $2: how many of them; false after 20 s
  for _ in $(seq 100); do
    [ "$(sent "$1")" -ge "$2" ] && return 0
    sleep 0.2
  done
  return 1
}

# Waits until control $1 is enabled (a move has ended).
wait_enabled() {
  for _ in $(seq 100); do
    wp enabled enabled "$1" || true
    [ "$(tr -d '\r' <"$aout/enabled.txt")" = 1 ] && return 0
    sleep 0.2
  done
  fail "$1 did not come back on"
}
