#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the system and runs it on the controller simulator: the operator window when a display
# is available, otherwise a scripted session through autocall.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "Building in $build ..."
if ! cmake --build "$build" -j"$(nproc)" --target Test_BRELVON BRELVON regsvr32 autocall stage-sim \
     >"$build/build.log" 2>&1; then
  cat "$build/build.log"; exit 1
fi
bin=$(cd "$build/bin" && pwd)

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The demo registers the library in a registry of its own: registering and unregistering it in the
# user's one would replace, then remove, a registration the user made of another copy.
export AUTOMATION_REGISTRY="$work/registry" AUTOMATION_SYSTEM_REGISTRY="$work/system-registry"

# The simulator prints its pseudo-terminal on its first line and runs until its input closes.
mkfifo "$work/sim-in"
"$bin/stage-sim" --travel 0,40000 --start 4000,3000 --trace "$work/sim-trace.log" \
  <"$work/sim-in" >"$work/sim-out" &
sim_pid=$!
exec 3>"$work/sim-in"
for _ in $(seq 50); do [ -s "$work/sim-out" ] && break; sleep 0.1; done
device=$(head -n 1 "$work/sim-out")
[ -n "$device" ] || { echo "stage-sim did not start" >&2; exit 1; }
export COM1="$device"
echo "Simulated controller on $device (COM1); its trace: $work/sim-trace.log"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/Test_BRELVON"
else
  echo "No display: a scripted session through autocall instead of the window."
  "$bin/regsvr32" /s "$bin/BRELVON.dll"
  set -x
  "$bin/autocall" BRELVON.Stage 'Connect(1, "9600,o,7,1")' RefreshPos Xpos Ypos MoveHome \
    Xpos Ypos 'MoveDist(2500, 1200)' Xpos Ypos 'Xpos = 1000' 'Ypos = 1000' MoveToPos Xpos Ypos \
    'Move(True, False, False)' StopMove RefreshPos ReceivedStr Disconnect
  set +x
  "$bin/regsvr32" /u /s "$bin/BRELVON.dll"
  echo "--- what the simulated controller received and sent ---"
  cat "$work/sim-trace.log"
fi
