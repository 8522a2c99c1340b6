#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the installed brelvon packages on this system, as a user would use them: the programs
# are on the path; BRELVON.Stage is registered for the machine, so a script creates it without
# registering anything, and still does after the operator program has started and closed;
# autocall and Python drive the simulator through a port mapped in the user's port map file;
# brelvon-tango, where installed, serves it on loopback.
# Touches no real port and no user's registry: the user's side goes to a temporary folder.
set -euo pipefail
work=$(mktemp -d)
sim=
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
export AUTOMATION_REGISTRY=$work/registry BRELVON_USER_PORT_MAP=$work/ports.conf
export BRELVON_SYSTEM_PORT_MAP=$work/none QT_QPA_PLATFORM=offscreen
unset AUTOMATION_SYSTEM_REGISTRY
mkdir "$AUTOMATION_REGISTRY"
dll=/usr/lib/brelvon/BRELVON.dll

for program in Test_BRELVON autocall stage-sim brelvon-ports brelvon-regsvr32; do
  command -v "$program" >/dev/null || fail "$program is not on the path"
done
grep -qx 'Exec=Test_BRELVON' /usr/share/applications/brelvon.desktop || fail "desktop entry"
grep -rqsF "$dll" /var/lib/automation || fail "the package did not register $dll for the machine"

stage-sim --ignore-stdin --link "$work/stage" </dev/null >/dev/null &
sim=$!
for _ in $(seq 100); do [ -L "$work/stage" ] && break; sleep 0.1; done
echo "COM1 = $work/stage" >"$BRELVON_USER_PORT_MAP"
script() {
  autocall BRELVON.Stage 'Connect(1)' 'SetCurPosAs(0, 0)' 'MoveDist(40, 30)' Xpos Ypos Disconnect
}
expected=$(printf 'False\nFalse\nFalse\n40\n30\nFalse')
out=$(script) || fail "autocall without registering: $out"
[ "$out" = "$expected" ] || fail "autocall printed: $out"

# The menu's command: Test_BRELVON, found on the path, registers the library beside itself for
# its own life; closing it leaves the machine's registration.
Test_BRELVON >"$work/window.log" 2>&1 &
window=$!
registered() { grep -rqs "$dll" "$AUTOMATION_REGISTRY"; }
for _ in $(seq 300); do registered && break; sleep 0.1; done
registered || { cat "$work/window.log"; fail "Test_BRELVON did not register $dll"; }
kill -TERM "$window"
wait "$window" || fail "Test_BRELVON did not end cleanly"
out=$(script) || fail "autocall after Test_BRELVON closed: $out"
[ "$out" = "$expected" ] || fail "autocall after Test_BRELVON closed printed: $out"

# Python, from the system's python3 and python3-brelvon: the runtime by its SONAME.
out=$(python3 -c 'import brelvon
s = brelvon.Stage(raise_on_failure=True)
s.Connect(1); s.RefreshPos(); print(brelvon.__version__, s.Xpos, s.Ypos, repr(s)); s.Disconnect()
print(brelvon.automation.library_path)') || fail "python3-brelvon: $out"
grep -q "^[0-9.]* 40.0 30.0 <brelvon.Stage BRELVON.Stage on COM1, connected>$" <<<"$out" ||
  fail "python3-brelvon printed: $out"
grep -qx '/usr/lib/[^/]*/libautomation\.so\.[0-9.]*' <<<"$(tail -1 <<<"$out")" ||
  fail "python3-brelvon loaded $(tail -1 <<<"$out")"
brelvon-ports >/dev/null || fail "brelvon-ports"

# brelvon-tango: its unit is a template that nothing enabled, and the server comes up on
# loopback without a database, serving the simulator on COM1.
if command -v brelvon-tango >/dev/null; then
  ! ls /etc/systemd/system/*/brelvon-tango* 2>/dev/null ||
    fail "installing enabled a brelvon-tango unit"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
  brelvon-tango lab -nodb -ORBendPoint "giop:tcp:127.0.0.1:$port" >"$work/tango.log" 2>&1 &
  server=$!
  up() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
  for _ in $(seq 100); do up && break; kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
  up || { cat "$work/tango.log"; fail "brelvon-tango did not serve on 127.0.0.1:$port"; }
  kill -TERM "$server"
  wait "$server" 2>/dev/null || true
fi
echo "the installed packages work"
