# SPDX-License-Identifier: MIT
# The tests of our regsvr32.exe, both architectures. Sourced by
# scripts/test-wine.sh in its one Wine session, on the freshly booted prefix (nothing of ours in
# it yet), before its own tests; uses its build, work, wine64, run, fail, winpath and
# programs_for. Leaves the prefix as it found it: the tests after it start unregistered.
installer_started=$(date +%s)
inst=$work/installer
mkdir -p "$inst"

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

# A message box blocks its program until someone answers it; MessageBoxProbe reads it back and
# presses OK. A silent run must end on its own (no box holds it) within a short limit.
probe=$(winpath "$build/win-x86_64/bin/MessageBoxProbe.exe")
regsvr32_case() {  # $1: name, $2: expected status, $3: expected text (a glob) or "silent", then the arguments
  local name=$1 expected=$2 text=$3 status=0 pid shown
  shift 3
  local log=$inst/regsvr32-$arch-$name
  ports_intact
  if [ "$text" = silent ]; then
    LD_PRELOAD="$shim_dir/\$LIB/pty-framing-shim.so" timeout 30 "$wine" "$tool" "$@" \
      >"$log.txt" 2>&1 || status=$?
    [ "$status" -ne 124 ] || { fail "regsvr32 $name: still running after 30 s (a message box?)"; return; }
  else
    run "$log.txt" "$wine" "$tool" "$@" &
    pid=$!
    run "$log.probe.txt" "$wine64" "$probe" RegSvr32 30 || kill "$pid" 2>/dev/null || true
    wait "$pid" || status=$?
    shown=$(tr -d '\r' <"$log.probe.txt")
    # shellcheck disable=SC2053  # $text is a pattern
    [[ "$shown" == $text ]] || fail "regsvr32 $name: the message box read '$shown', not '$text'"
  fi
  [ "$status" -eq "$expected" ] || fail "regsvr32 $name: exit status $status, not $expected"
}

created() {  # $1: cscript, $2: output file; true when BRELVON.Stage was created
  local status=0
  ports_intact
  run "$2" "$wine" "$1" //nologo "$(winpath "$source/tests/win-installer/create-stage.vbs")" ||
    status=$?
  [ "$status" -eq 0 ] && grep -q '^created' "$2"
}

cp "$source/LICENSE" "$inst/not-a-library.dll"
for arch in "${archs[@]}"; do
  programs_for
  echo "test-wine: regsvr32.exe ($arch)"
  tool=$(winpath "$build/win-$arch/bin/regsvr32.exe")
  other=$([ "$arch" = x86_64 ] && echo i686 || echo x86_64)
  # The options in either order and case, each outcome with its message and its exit status.
  regsvr32_case register 0 silent /s "$dll"
  created "$cscript" "$inst/created-$arch.txt" || fail "regsvr32 /s: BRELVON.Stage not created"
  regsvr32_case unregister 0 silent "$dll" /U -s
  created "$cscript" "$inst/gone-$arch.txt" && fail "regsvr32 /u /s: BRELVON.Stage still created"
  regsvr32_case register-shown 0 "DllRegisterServer in \"*\\BRELVON.dll\" succeeded." "$dll"
  regsvr32_case unregister-shown 0 "DllUnregisterServer in \"*\\BRELVON.dll\" succeeded." /u "$dll"
  regsvr32_case missing 3 "\"*\\missing.dll\" can't be loaded: *" "$(winpath "$inst/missing.dll")"
  regsvr32_case missing-silent 3 silent /s "$(winpath "$inst/missing.dll")"
  regsvr32_case not-a-server 4 \
    "\"*\\NotAServer.dll\" was loaded, but the entry point DllRegisterServer was not found: *" \
    "$(winpath "$build/win-$arch/bin/NotAServer.dll")"
  regsvr32_case not-a-server-silent 4 silent "$(winpath "$build/win-$arch/bin/NotAServer.dll")" /S
  regsvr32_case not-a-library 3 "\"*\\not-a-library.dll\" can't be loaded: *" \
    "$(winpath "$inst/not-a-library.dll")"
  regsvr32_case other-architecture 3 "\"*\\BRELVON.dll\" can't be loaded: *" \
    "$(winpath "$build/win-$other/bin/BRELVON.dll")"
  regsvr32_case unknown-option 1 "Unknown option \"/x\".*Usage: regsvr32 *" /x "$dll"
  regsvr32_case no-file-silent 1 silent /s
done
