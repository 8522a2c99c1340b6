#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks an installed brelvon package on this system, as a user would use it: the programs are on
# the path, the window started from bin/ registers the library in /usr/lib/brelvon, and autocall
# drives the simulator through a port mapped in the user's port map file. Touches no real port
# and no real registry: everything goes to a temporary folder.
set -euo pipefail
work=$(mktemp -d)
sim=
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
export AUTOMATION_REGISTRY=$work/registry BRELVON_USER_PORT_MAP=$work/ports.conf
export BRELVON_SYSTEM_PORT_MAP=$work/none QT_QPA_PLATFORM=offscreen
mkdir "$AUTOMATION_REGISTRY"

for program in Test_BRELVON autocall stage-sim brelvon-ports brelvon-regsvr32; do
  command -v "$program" >/dev/null || fail "$program is not on the path"
done
grep -qx 'Exec=Test_BRELVON' /usr/share/applications/brelvon.desktop || fail "desktop entry"

# The menu's command: Test_BRELVON, found on the path, registers the library beside itself.
Test_BRELVON >"$work/window.log" 2>&1 &
window=$!
registered() { grep -rqs /usr/lib/brelvon/BRELVON.dll "$AUTOMATION_REGISTRY"; }
for _ in $(seq 300); do registered && break; sleep 0.1; done
registered || {
  cat "$work/window.log"; fail "Test_BRELVON did not register /usr/lib/brelvon/BRELVON.dll"; }
kill -TERM "$window"
wait "$window" || fail "Test_BRELVON did not end cleanly"

stage-sim --ignore-stdin --link "$work/stage" </dev/null >/dev/null &
sim=$!
for _ in $(seq 100); do [ -L "$work/stage" ] && break; sleep 0.1; done
echo "COM1 = $work/stage" >"$BRELVON_USER_PORT_MAP"
brelvon-regsvr32 /s /usr/lib/brelvon/BRELVON.dll
out=$(autocall BRELVON.Stage 'Connect(1)' 'MoveDist(40, 30)' Xpos Ypos Disconnect)
[ "$out" = "$(printf 'False\nFalse\n40\n30\nFalse')" ] || fail "autocall printed: $out"
brelvon-regsvr32 /u /s /usr/lib/brelvon/BRELVON.dll
brelvon-ports >/dev/null || fail "brelvon-ports"
echo "the installed package works"
