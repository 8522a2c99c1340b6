#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds BRELVON.dll for Windows (64-bit and 32-bit) and tests it under Wine against
# stage-sim: registration with Wine's regsvr32, a VBScript run by cscript and a MinGW C++ client
# that calls by name. Needs the Linux build's stage-sim
# ($BUILD_DIR/bin). Everything runs in a fresh Wine prefix inside the build folder, with COM1
# mapped to the simulator only: no test reaches a real port.
#   scripts/test-wine.sh           the tests
#   scripts/test-wine.sh --bench   the timing and processor figures under Wine instead
set -euo pipefail
# One virtual display for the whole Wine session: the resume question is a real message box,
# which returns at once where Wine's desktop has no display.
if [ -z "${BRELVON_WINE_DISPLAY:-}" ]; then
  export BRELVON_WINE_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$@"
fi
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
        -DCMAKE_BUILD_TYPE=Release >/dev/null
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

# "N passed, 0 failed" as the last line of a checker's output, and exit status 0.
passed_all() {  # $1: status, $2: output file
  local summary
  summary=$(tr -d '\r' <"$2" | grep -E '^[0-9]+ passed, [0-9]+ failed' | tail -1 || true)
  echo "    $summary"
  [ "$1" -eq 0 ] && [[ "$summary" == *" passed, 0 failed" ]]
}

programs_for() {  # sets wine, regsvr32, cscript, dll, client for $arch
  dll=$(winpath "$build/win-$arch/bin/BRELVON.dll")
  client=$(winpath "$build/win-$arch/bin/StageClient.exe")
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
polls = [float(t) for t, d, *rest in trace if d == "<" and rest and rest[0] == "6,1,.\\r"]
gaps = [b - a for a, b in zip(polls, polls[1:]) if b - a < 1000]
print(f"  status poll interval: median {statistics.median(gaps):.1f} ms, "
      f"90th percentile {sorted(gaps)[int(0.9 * len(gaps))]:.1f} ms over {len(gaps)} (target 100 ms)")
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
    run "$out/unregister.txt" "$wine" "$regsvr32" /u /s "$dll"
  done
  exit 0
fi

for arch in "${archs[@]}"; do
  out=$work/$arch
  mkdir -p "$out"
  programs_for
  echo "test-wine: $arch"
  trace=$out/trace.txt
  start_sim "$trace"

  status=0; run "$out/before.txt" "$wine" "$client" create-fails || status=$?
  passed_all "$status" "$out/before.txt" || fail "creation before registration (see $out/before.txt)"
  status=0; run "$out/register.txt" "$wine" "$regsvr32" /s "$dll" || status=$?
  [ "$status" -eq 0 ] || fail "regsvr32 $dll: $status"

  status=0; run "$out/vbscript.txt" "$wine" "$cscript" //nologo "$(winpath "$source/tests/win/stage.vbs")" || status=$?
  passed_all "$status" "$out/vbscript.txt" || { cat "$out/vbscript.txt"; fail "VBScript"; }
  # The wire lines of the script's direct commands.
  for line in '6,3,100,-50,.' '6,4,5000,5000,.' '6,0,.' '6,5,250,125,20000,20000,.'; do
    grep -qF "< $line\\r" "$trace" || fail "no line $line on the wire"
  done

  status=0; run "$out/client.txt" "$wine" "$client" --dll "$dll" || status=$?
  passed_all "$status" "$out/client.txt" || { cat "$out/client.txt"; fail "C++ client"; }
  # The StopMove from the client's timer: three stop lines after the long move's line.
  stops=$(awk '/< 6,5,100000,0,100,20000,\./ { on = 1; next } on && /< 6,5,/ { exit }
               on && /< 6,0,\./ { n++ } END { print n + 0 }' "$trace")
  [ "$stops" -eq 3 ] || fail "StopMove during the waited move sent $stops stop lines, not 3"
  # Move(missing, missing, False, missing): X jogs backwards, the others take True.
  grep -qF "< 6,4,-5000,5000,.\\r" "$trace" || fail "no jog line for Move with omitted arguments"
  # After OK the move line goes out again: twice in all.
  [ "$(grep -cF '< 6,5,50000,0,100,20000,.' "$trace")" -eq 2 ] ||
    fail "the move line was not sent again after OK"
  # The status poll cadence of the waited moves: about 100 ms.
  cadence=$(awk '/< 6,1,\./ { if (last != "" && $1 - last < 1000) { sum += $1 - last; n++ } last = $1 }
                 END { if (n) printf "%.0f", sum / n; else print 0 }' "$trace")
  echo "    status polls every $cadence ms on average"
  { [ "$cadence" -ge 90 ] && [ "$cadence" -le 250 ]; } || fail "poll cadence $cadence ms"

  status=0; run "$out/unregister.txt" "$wine" "$regsvr32" /u /s "$dll" || status=$?
  [ "$status" -eq 0 ] || fail "regsvr32 /u: $status"
  status=0; run "$out/after.txt" "$wine" "$client" create-fails || status=$?
  passed_all "$status" "$out/after.txt" || fail "creation after unregistration (see $out/after.txt)"
done

# The operator program, on the same session and port.
source tests/winapp/test-wine-app.sh

echo "test-wine: ${#archs[@]} architecture(s) in $(( $(date +%s) - started )) s, $failures failure(s)"
[ "$failures" -eq 0 ]
