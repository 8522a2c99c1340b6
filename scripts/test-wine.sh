#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds everything for Windows (64-bit and 32-bit) and tests it under Wine against
# stage-sim, in one Wine session: our regsvr32.exe and the installer
# (scripts/test-wine-installer.sh); BRELVON.dll through Wine's regsvr32, a VBScript run by
# cscript and two MinGW C++ clients as GoogleTest programs (one that calls by name, one that
# calls the direct entries); the MainForm and Stage contracts on the Windows form, one run per
# set of stage-sim options; and Test_BRELVON.exe driven as a user would
# (tests/winapp/test-wine-app.sh). Needs the Linux build's stage-sim ($BUILD_DIR/bin). Everything
# runs in a fresh Wine prefix inside the build folder, with COM1 mapped to the simulator only: no
# test reaches a real port.
#   scripts/test-wine.sh           the tests
#   scripts/test-wine.sh --bench   the timing and processor figures under Wine instead: the
#                                  library's (bench/win/WineBench.cpp), then the operator
#                                  program's (bench/win/window-bench.sh)
set -euo pipefail
# One virtual display for the whole Wine session: the resume question is a real message box,
# which returns at once where Wine's desktop has no display. Xvfb picks a free display number
# itself and tells it (-displayfd).
xvfb_pid=
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
[ -s "$display_file" ] || { echo "test-wine: Xvfb did not start" >&2; kill "$xvfb_pid"; exit 1; }
export DISPLAY=":$(head -1 "$display_file")"
rm -f "$display_file"
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
cd "$(dirname "$0")/.."
source=$(pwd)
mode=${1:-test}
build=$(realpath "${BUILD_DIR:-build}")
sim=$build/bin/stage-sim
work=$build/wine-test
[ -x "$sim" ] || { echo "test-wine: $sim is missing; build the Linux tree first" >&2; exit 1; }

scripts/install-deps.sh --windows
archs=(x86_64 i686)

started=$(date +%s)
for arch in "${archs[@]}"; do
  dir=$build/win-$arch
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBRELVON_WERROR=ON >/dev/null
  if ! cmake --build "$dir" -j"$(nproc)" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log"; exit 1
  fi
done
echo "test-wine: built ${archs[*]} in $(( $(date +%s) - started )) s"

rm -rf "$work"
mkdir -p "$work/prefix"
# The pty shim, for each word size in the folder the loader's $LIB names.
shim_dir=$work/shim
mkdir -p "$shim_dir/lib/x86_64-linux-gnu" "$shim_dir/lib/i386-linux-gnu"
gcc -shared -fPIC -O2 -o "$shim_dir/lib/x86_64-linux-gnu/pty-framing-shim.so" \
    tests/win/pty-framing-shim.c -ldl
if [[ " ${archs[*]} " == *" i686 "* ]]; then
  gcc -m32 -shared -fPIC -O2 -o "$shim_dir/lib/i386-linux-gnu/pty-framing-shim.so" \
      tests/win/pty-framing-shim.c -ldl
fi

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine64=/usr/lib/wine/wine64
sim_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

start_sim() {  # $1: trace file, then more options of stage-sim
  [ -n "$sim_pid" ] && { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
  local trace=$1; shift
  "$sim" --link "$work/com1" --trace "$trace" --ignore-stdin "$@" </dev/null \
         >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do [ -L "$work/com1" ] && return 0; sleep 0.1; done
  echo "test-wine: stage-sim did not start" >&2; exit 1
}

# The prefix, then the port map: COM1 is the simulator's link, every other number is reserved
# empty so that Wine gives no real port a number. Wine rewrites dosdevices/com* from the map
# when its server starts, so the server is restarted once and then kept for the whole run.
start_sim "$work/trace-setup.txt"
wineserver -p >>"$work/wineserver.log" 2>&1
wineboot -i >"$work/wineboot.log" 2>&1
{
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n"COM1"="%s"\n' "$work/com1"
  for n in $(seq 2 256); do printf '"COM%d"=""\n' "$n"; done
  # A crashing program ends at once instead of waiting in the debugger's dialog.
  for key in 'Software' 'Software\Wow6432Node'; do
    printf '\n[HKEY_LOCAL_MACHINE\\%s\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\n"Debugger"=-\n' "$key"
  done
} >"$work/ports.reg"
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
"$wine64" regedit /S "$(winpath "$work/ports.reg")" >"$work/regedit.log" 2>&1
rm -f "$work/prefix/dosdevices/"com*
wineserver -k; wineserver -w
wineserver -p >>"$work/wineserver.log" 2>&1
"$wine64" cmd /c exit >"$work/restart.log" 2>&1
# A device Wine found on its own still gets a free number above the reserved ones: remove it.
find "$work/prefix/dosdevices" -maxdepth 1 -name 'com*' ! -name com1 -delete
ports=$(cd "$work/prefix/dosdevices" && ls -d com* 2>/dev/null | tr '\n' ' ')
if [ "$(readlink "$work/prefix/dosdevices/com1")" != "$work/com1" ] || [ "$ports" != "com1 " ]; then
  echo "test-wine: COM1 is not the simulator (ports: $ports), stopping before any test" >&2
  exit 1
fi
echo "test-wine: Wine prefix ready, COM1 = stage-sim, in $(( $(date +%s) - started )) s"

failures=0
fail() { echo "FAILED ($arch): $*"; failures=$((failures + 1)); }

# Runs a Windows program, output to a file (a pipe would keep Wine's background processes).
run() {  # $1: output file, then the command
  local out=$1; shift
  LD_PRELOAD="$shim_dir/\$LIB/pty-framing-shim.so" timeout 300 "$@" >"$out" 2>&1
}

# Wine may have re-created a port link since the prefix was checked: stop before a program that
# could open one runs on a port other than the simulator.
ports_intact() {
  local ports
  ports=$(cd "$work/prefix/dosdevices" && ls -d com* 2>/dev/null | tr '\n' ' ')
  if [ "$(readlink "$work/prefix/dosdevices/com1")" != "$work/com1" ] || [ "$ports" != "com1 " ]; then
    echo "test-wine: the port links changed (ports: $ports), stopping" >&2
    exit 1
  fi
}

# "N passed, 0 failed" as the last line of the VBScript's output, and exit status 0.
passed_all() {  # $1: status, $2: output file
  local summary
  summary=$(tr -d '\r' <"$2" | grep -E '^[0-9]+ passed, [0-9]+ failed' | tail -1 || true)
  echo "    $summary"
  [ "$1" -eq 0 ] && [[ "$summary" == *" passed, 0 failed" ]]
}

# A GoogleTest program's run: exit status 0, its "[  PASSED  ]" line and no "[  FAILED  ]" one.
gtest_passed() {  # $1: status, $2: output file
  local summary
  summary=$(tr -d '\r' <"$2" | grep -E '^\[  PASSED  \]' | tail -1 || true)
  echo "    ${summary:-no tests passed}"
  [ "$1" -eq 0 ] && [ -n "$summary" ] && ! tr -d '\r' <"$2" | grep -q '^\[  FAILED  \]'
}

programs_for() {  # sets wine, regsvr32, cscript, dll, client, direct, contract for $arch
  dll=$(winpath "$build/win-$arch/bin/BRELVON.dll")
  client=$(winpath "$build/win-$arch/bin/StageClient.exe")
  direct=$(winpath "$build/win-$arch/bin/DirectClient.exe")
  contract=$(winpath "$build/win-$arch/bin/WinContract.exe")
  if [ "$arch" = x86_64 ]; then
    wine=$wine64; regsvr32=regsvr32; cscript=cscript
  else
    wine=/usr/lib/wine/wine; regsvr32='C:\windows\syswow64\regsvr32.exe'
    cscript='C:\windows\syswow64\cscript.exe'
  fi
}

# Our regsvr32.exe and the installer, on the prefix as booted.
[ "$mode" = --bench ] || source scripts/test-wine-installer.sh

if [ "$mode" = --bench ]; then
  # Wine's performance counter runs on CLOCK_MONOTONIC_RAW, the trace on CLOCK_MONOTONIC.
  offset=$(python3 -c 'import time; print((time.clock_gettime(time.CLOCK_MONOTONIC) -
                                           time.clock_gettime(time.CLOCK_MONOTONIC_RAW)) * 1000)')
  for arch in "${archs[@]}"; do
    out=$work/$arch
    mkdir -p "$out"
    programs_for
    bench=$(winpath "$build/win-$arch/bin/WineBench.exe")
    run "$out/register.txt" "$wine" "$regsvr32" /s "$dll"
    start_sim "$out/silent-trace.txt" --silent
    run "$out/bench-silent.txt" "$wine" "$bench" silent
    start_sim "$out/moves-trace.txt"
    run "$out/bench-moves.txt" "$wine" "$bench" moves
    echo "BRELVON.dll ($arch) under Wine:"
    python3 - "$out" "$offset" <<'PYTHON'
import re, statistics, sys
out, offset = sys.argv[1], float(sys.argv[2])
lines = open(f"{out}/bench-silent.txt").read().replace("\r", "").split("\n")
lines += open(f"{out}/bench-moves.txt").read().replace("\r", "").split("\n")
share = {}
wall = {}
stops = []
for line in lines:
    f = line.split()
    if len(f) == 3 and f[0] in ("spinning-pump", "reply-wait", "waited-move"):
        share[f[0]] = 100 * float(f[1]) / float(f[2])
        wall[f[0]] = float(f[2])
    elif len(f) == 2 and f[0] == "stop-called":
        stops.append(float(f[1]) + offset)
print(f"  spinning pump for 3 s (reference)        {share['spinning-pump']:7.1f} % of a core")
print(f"  reply wait: RefreshPos, silent controller {share['reply-wait']:7.2f} %  over "
      f"{wall['reply-wait']:.1f} s (target <= 1 %)")
print(f"  waited move: MoveDist of 5 s             {share['waited-move']:7.2f} %  over "
      f"{wall['waited-move']:.1f} s (target <= 1 %)")
for name in ("reply-wait", "waited-move"):
    if share[name] > 0:
        print(f"  reference / {name:28s} {share['spinning-pump'] / share[name]:7.0f} x")
trace = [l.split(" ", 2) for l in open(f"{out}/moves-trace.txt").read().splitlines()]
start = float(re.search(r"monotonic=([0-9.]+)", open(f"{out}/moves-trace.txt").readline()).group(1))
stop_lines = [float(t) + start for t, d, *rest in trace if d == "<" and rest and rest[0] == "6,0,.\\r"]
latencies = []
for called in stops:
    later = [t for t in stop_lines if t >= called]
    if later:
        latencies.append(later[0] - called)
if latencies:
    print(f"  StopMove call to the first stop line: median {statistics.median(latencies):.2f} ms, "
          f"max {max(latencies):.2f} ms over {len(latencies)} calls")
PYTHON
    echo "  $(python3 tests/win/poll-cadence.py "$out/moves-trace.txt")"
    run "$out/unregister.txt" "$wine" "$regsvr32" /u /s "$dll"
  done
  source "$source/bench/win/window-bench.sh"
  [ "$failures" -eq 0 ]
  exit
fi

# Both architectures are registered side by side, as on a 64-bit machine with both files.
for arch in "${archs[@]}"; do
  out=$work/$arch
  mkdir -p "$out"
  programs_for
  status=0; run "$out/before.txt" "$wine" "$client" '--gtest_filter=NotRegistered.*' || status=$?
  gtest_passed "$status" "$out/before.txt" || fail "creation before registration (see $out/before.txt)"
  status=0; run "$out/register.txt" "$wine" "$regsvr32" /s "$dll" || status=$?
  [ "$status" -eq 0 ] || fail "regsvr32 $dll: $status"
done

for arch in "${archs[@]}"; do
  out=$work/$arch
  programs_for
  echo "test-wine: $arch"
  trace=$out/trace.txt

  # The MainForm and Stage contracts on the Windows form itself: one stage-sim per set of
  # options, the program filtered to the tests that ask for them (its rig checks they match).
  # Their own traces: the checks below read the clients' lines only.
  contract_groups=(
    ''                                      '*MainFormTimerContract*:*StopMoveFromTheHost*'
    '--start 12,-3'                         '*ThePendingCount*'
    '--hangup-after 1'                      '*AHangUpIsReported*'
    '--start 1250.5,-300'                   '*RefreshPosReadsThePosition'
    '--start 100,100'                       '*WaitedMoveDistEndsNormally*'
    '--speed-scale 20'                      '*MoveToPosBeyondTheTravel*'
    '--start 1000,2000 --speed-scale 20'    '*MoveHomeDrives*'
    '--start 5,6 --silent-after 1'          '*SilentControllerTimesTheReplyWaitOut'
    '--silent-after 0'                      '*SilentControllerDuringAMove*'
    '--hangup-after 3'                      '*HangUpDuringAMove*'
  )
  contract_ran=0
  for ((g = 0; g < ${#contract_groups[@]}; g += 2)); do
    options=${contract_groups[g]} filter=${contract_groups[g + 1]}
    group_out=$out/contract-$((g / 2)).txt group_trace=$out/contract-trace-$((g / 2)).txt
    # shellcheck disable=SC2086  # the options are words
    start_sim "$group_trace" $options
    [ "$(readlink "$work/prefix/dosdevices/com1")" = "$work/com1" ] ||
      { echo "test-wine: COM1 is no longer the simulator, stopping" >&2; exit 1; }
    status=0
    run "$group_out" "$wine" "$contract" "--sim=$options" "--trace=$(winpath "$group_trace")" \
        "--gtest_filter=$filter" || status=$?
    gtest_passed "$status" "$group_out" ||
      { cat "$group_out"; fail "contract on the Windows form, stage-sim $options"; }
    contract_ran=$((contract_ran + $(tr -d '\r' <"$group_out" | grep -cE '^\[       OK \]' || true)))
    # A controller that hung up has ended by itself.
    if ! kill -0 "$sim_pid" 2>/dev/null; then wait "$sim_pid" 2>/dev/null || true; sim_pid=; fi
  done
  # Every contract test is in one group: a new one fails here until the table names it.
  run "$out/contract-list.txt" "$wine" "$contract" --trace=- --gtest_list_tests || true
  contract_all=$(tr -d '\r' <"$out/contract-list.txt" | grep -c '^  ' || true)
  [ "$contract_ran" -eq "$contract_all" ] ||
    fail "$contract_ran of the $contract_all contract tests ran on the Windows form"
  start_sim "$trace"

  status=0; run "$out/vbscript.txt" "$wine" "$cscript" //nologo "$(winpath "$source/tests/win/stage.vbs")" || status=$?
  passed_all "$status" "$out/vbscript.txt" || { cat "$out/vbscript.txt"; fail "VBScript"; }
  # The wire lines of the script's direct commands.
  for line in '6,3,100,-50,.' '6,4,5000,5000,.' '6,0,.' '6,5,250,125,20000,20000,.'; do
    grep -qF "< $line\\r" "$trace" || fail "no line $line on the wire"
  done

  status=0; run "$out/client.txt" "$wine" "$client" '--gtest_filter=-NotRegistered.*:HangUp.*' --dll "$dll" || status=$?
  gtest_passed "$status" "$out/client.txt" || { cat "$out/client.txt"; fail "C++ client"; }
  # The StopMove from the client's timer: three stop lines after the long move's line.
  stops=$(awk '/< 6,5,100000,0,100,20000,\./ { on = 1; next } on && /< 6,5,/ { exit }
               on && /< 6,0,\./ { n++ } END { print n + 0 }' "$trace")
  [ "$stops" -eq 3 ] || fail "StopMove during the waited move sent $stops stop lines, not 3"
  # Move(missing, missing, False, missing): X jogs backwards, the others take True.
  grep -qF "< 6,4,-5000,5000,.\\r" "$trace" || fail "no jog line for Move with omitted arguments"
  # After OK the move line goes out again: twice in all.
  [ "$(grep -cF '< 6,5,50000,0,100,20000,.' "$trace")" -eq 2 ] ||
    fail "the move line was not sent again after OK"
  # The status poll cadence of the waited moves, as the Linux bench reads it: reported, not
  # asserted (timing is a figure; too few polls fail).
  cadence=$(python3 "$source/tests/win/poll-cadence.py" "$trace") || fail "poll cadence"
  echo "    $cadence"

  status=0; run "$out/direct.txt" "$wine" "$direct" '--gtest_filter=Direct.*' || status=$?
  gtest_passed "$status" "$out/direct.txt" || { cat "$out/direct.txt"; fail "early-bound C++ client"; }

  # A controller that hangs up: Wine reports a hung-up pty as "not ready".
  start_sim "$out/hangup-trace.txt" --hangup-after 1
  status=0; run "$out/hangup.txt" "$wine" "$client" '--gtest_filter=HangUp.*' || status=$?
  gtest_passed "$status" "$out/hangup.txt" || { cat "$out/hangup.txt"; fail "hang-up"; }
  wait "$sim_pid" 2>/dev/null || true  # it has ended by itself
  sim_pid=
done

# Unregistering one architecture's file leaves the other's class whole, either way round.
check_creation() {  # $1: x86_64 or i686, $2: creates or create-fails, $3: what was done
  local arch=$1 status=0 probe filter
  programs_for
  probe=$direct filter=Registration.Creates
  [ "$2" = create-fails ] && probe=$client filter=NotRegistered.CreationFails
  run "$work/$3-$arch.txt" "$wine" "$probe" "--gtest_filter=$filter" || status=$?
  gtest_passed "$status" "$work/$3-$arch.txt" || fail "$2 after $3 (see $work/$3-$arch.txt)"
}
unregister() {  # $1: the architecture whose file is unregistered
  local arch=$1 status=0
  programs_for
  run "$work/unregister-$arch.txt" "$wine" "$regsvr32" /u /s "$dll" || status=$?
  [ "$status" -eq 0 ] || fail "regsvr32 /u: $status"
}
if [ "${#archs[@]}" -eq 2 ]; then
  echo "test-wine: unregistering one architecture at a time"
  unregister i686
  check_creation x86_64 creates unregister-i686
  check_creation i686 create-fails unregister-i686
  arch=i686; programs_for
  run "$work/register-again.txt" "$wine" "$regsvr32" /s "$dll" || fail "regsvr32 $dll again"
  unregister x86_64
  check_creation i686 creates unregister-x86_64
  check_creation x86_64 create-fails unregister-x86_64
  unregister i686
else
  unregister "${archs[0]}"
fi
for arch in "${archs[@]}"; do check_creation "$arch" create-fails unregister-all; done
arch=${archs[0]}; programs_for
status=0; run "$work/registry-clean.txt" "$wine" "$direct" --gtest_filter=Registration.NothingLeft || status=$?
gtest_passed "$status" "$work/registry-clean.txt" || { cat "$work/registry-clean.txt"; fail "keys left after unregistration"; }

# The operator program, on the same session and port, once the class is unregistered.
source "$source/tests/winapp/test-wine-app.sh"

echo "test-wine: ${#archs[@]} architecture(s) in $(( $(date +%s) - started )) s, $failures failure(s)"
[ "$failures" -eq 0 ]
