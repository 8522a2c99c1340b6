# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154  # the variables of scripts/test-wine.sh
# The tests of our regsvr32.exe, both architectures, and of the installer. Sourced by
# scripts/test-wine.sh in its one Wine session, on the freshly booted prefix (nothing of ours in
# it yet), before its own tests; uses its build, work, wine64, run, fail, winpath, programs_for
# and ports_intact. Leaves the prefix as it found it: the tests after it start unregistered.
installer_started=$(date +%s)
inst=$work/installer
mkdir -p "$inst"

# A message box blocks its program until someone answers it; MessageBoxProbe reads it back and
# presses OK. A silent run must end on its own (no box holds it) within a short limit.
probe=$(winpath "$build/win-x86_64/bin/MessageBoxProbe.exe")
regsvr32_case() {  # $1: name, $2: expected status, $3: expected text (a glob) or "silent", then the arguments
  local name=$1 expected=$2 text=$3 status=0 pid shown
  shift 3
  local log=$inst/regsvr32-$arch-$name
  ports_intact
  if [ "$text" = silent ]; then
    LD_PRELOAD="$shim_dir/\$LIB/pty-framing-shim.so" timeout 90 "$wine" "$tool" "$@" \
      >"$log.txt" 2>&1 || status=$?
    [ "$status" -ne 124 ] || { fail "regsvr32 $name: still running after 90 s (a message box?)"; return; }
  else
    # timeout itself in the background, so that a kill reaches the program behind it. The
    # limits are generous: on a loaded two-core machine a 32-bit box once took over 30 s.
    LD_PRELOAD="$shim_dir/\$LIB/pty-framing-shim.so" timeout 150 "$wine" "$tool" "$@" \
      >"$log.txt" 2>&1 &
    pid=$!
    run "$log.probe.txt" "$wine64" "$probe" RegSvr32 120 || kill "$pid" 2>/dev/null || true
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
  run "$2" "$wine" "$1" //nologo "$(winpath "$source/tools/win/test/create-stage.vbs")" ||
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

# ---- the installer ---------------------------------------------------------------------------
# Everything of ours in the registry: the names, and the identifiers the installed server wrote.
our_keys() {  # $1: output file; $2...: patterns besides BRELVON
  local out=$1 export=$inst/registry-$(basename "$1") pattern=BRELVON
  shift
  for p in "$@"; do pattern="$pattern|$p"; done
  ports_intact
  run "$inst/regedit.txt" "$wine64" regedit /E "$(winpath "$export")"
  iconv -f UTF-16LE -t UTF-8 "$export" | tr -d '\r' | grep -iE "$pattern" >"$out" || true
}
reg_value() {  # $1: wine, $2: key, $3: value name or "" for the default; prints the value
  local args=(/v "$3")
  [ -n "$3" ] || args=(/ve)
  ports_intact
  run "$inst/reg.txt" "$1" reg query "$2" "${args[@]}" || return 0
  tr -d '\r' <"$inst/reg.txt" | awk -F'    ' '/REG_/ { print $NF }'
}
# A value that must be there, asked up to three times: Wine's reg has been seen, once in many
# runs, to answer nothing for a value that was there.
present_value() {
  local try value
  for try in 1 2 3; do value=$(reg_value "$@"); [ -n "$value" ] && break; done
  printf '%s\n' "$value"
}
files_of_drive() { (cd "$work/prefix/drive_c" && find . | sort); }

echo "    regsvr32.exe, both architectures, in $(( $(date +%s) - installer_started )) s"
echo "test-wine: the installer"
arch=setup
dist=$inst/dist
WIN_BUILD_ROOT=$build scripts/build-windows.sh "$dist" >"$inst/build-windows.txt" 2>&1 ||
  { cat "$inst/build-windows.txt"; fail "scripts/build-windows.sh"; }
version=$(sed -n 's/^project(brelvon VERSION \([^ )]*\).*/\1/p' "$source/CMakeLists.txt")
setup=$dist/brelvon-$version-setup.exe
for file in x64/BRELVON.dll x64/regsvr32.exe x86/BRELVON.dll x86/regsvr32.exe; do
  [ -f "$dist/$file" ] || fail "build-windows.sh left no $file"
done
[ -f "$setup" ] || fail "build-windows.sh left no $(basename "$setup")"

our_keys "$inst/keys-before.txt"
[ -s "$inst/keys-before.txt" ] && fail "keys of ours before the installer ran: $(head -3 "$inst/keys-before.txt")"
files_of_drive >"$inst/files-before.txt"

install_started=$(date +%s)
ports_intact
status=0; run "$inst/install.txt" /usr/lib/wine/wine "$(winpath "$setup")" /S || status=$?
[ "$status" -eq 0 ] || fail "the silent install ended with $status"
echo "    silent install in $(( $(date +%s) - install_started )) s"
home="$work/prefix/drive_c/Program Files/BRELVON"
for file in x64/BRELVON.dll x64/regsvr32.exe x86/BRELVON.dll x86/regsvr32.exe; do
  cmp -s "$dist/$file" "$home/$file" || fail "$file not installed as built"
done
cmp -s <(sed 's/$/\r/' "$source/LICENSE") "$home/LICENSE.txt" || fail "LICENSE.txt not installed"
grep -q '^## Windows' "$home/README-Windows.txt" || fail "README-Windows.txt not installed"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\BRELVON'
[ "$(present_value "$wine64" "$uninstall_key" DisplayVersion)" = "$version" ] ||
  fail "no uninstall entry with version $version"
[ "$(present_value "$wine64" "$uninstall_key" QuietUninstallString)" = '"C:\Program Files\BRELVON\uninstall.exe" /S' ] ||
  fail "the uninstall entry has no silent uninstaller"
# Each architecture's view names its own DLL.
clsid=$(present_value "$wine64" 'HKLM\Software\Classes\BRELVON.Stage\CLSID' "")
libid=$(present_value "$wine64" "HKLM\\Software\\Classes\\CLSID\\$clsid\\TypeLib" "")
[ "$(present_value "$wine64" "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" "")" = 'C:\Program Files\BRELVON\x64\BRELVON.dll' ] ||
  fail "the 64-bit registration does not name the installed x64 DLL"
[ "$(present_value /usr/lib/wine/wine "HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32" "")" = 'C:\Program Files\BRELVON\x86\BRELVON.dll' ] ||
  fail "the 32-bit registration does not name the installed x86 DLL"
created cscript "$inst/installed-64.txt" || fail "CreateObject from the 64-bit cscript: $(cat "$inst/installed-64.txt")"
created 'C:\windows\syswow64\cscript.exe' "$inst/installed-32.txt" ||
  fail "CreateObject from the 32-bit cscript: $(cat "$inst/installed-32.txt")"
# The Start-menu entry is the operator program's: none until this build has one.
shortcut="$work/prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Test_BRELVON.lnk"
if [ -f "$dist/x64/Test_BRELVON.exe" ]; then
  [ -f "$shortcut" ] || fail "no Start-menu entry for Test_BRELVON"
  # Opened as from the Start menu: the installed program starts on the installer's registration,
  # and its close leaves that registration in place.
  window_probe=$(winpath "$build/win-x86_64/bin/WindowProbe.exe")
  ports_intact
  "$wine64" start 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Test_BRELVON.lnk' \
    >"$inst/start-menu.txt" 2>&1 || fail "the Start-menu entry did not open: $(cat "$inst/start-menu.txt")"
  run "$inst/start-menu-wait.txt" "$wine64" "$window_probe" wait 60 ||
    fail "the Start-menu entry showed no window"
  run "$inst/start-menu-program.txt" "$wine64" "$window_probe" program || true
  [ "$(tr -d '\r' <"$inst/start-menu-program.txt")" = 'C:\Program Files\BRELVON\x64\Test_BRELVON.exe' ] ||
    fail "the Start-menu entry started $(cat "$inst/start-menu-program.txt")"
  status=0; run "$inst/start-menu-close.txt" "$wine64" "$window_probe" close 60 || status=$?
  [ "$status" -eq 0 ] || fail "the program from the Start menu ended with: $(cat "$inst/start-menu-close.txt")"
  created cscript "$inst/installed-64-after-program.txt" ||
    fail "closing Test_BRELVON took the installer's registration away"
else
  [ -e "$shortcut" ] && fail "a Start-menu entry without the operator program"
fi

# A silent uninstaller copies itself away and returns at once: wait for its work to be done.
uninstall_started=$(date +%s)
ports_intact
status=0; run "$inst/uninstall.txt" /usr/lib/wine/wine 'C:\Program Files\BRELVON\uninstall.exe' /S || status=$?
[ "$status" -eq 0 ] || fail "the silent uninstaller ended with $status"
for _ in $(seq 600); do [ -e "$home" ] || break; sleep 0.1; done
[ -e "$home" ] && fail "the silent uninstaller left $(cd "$home" && find . -type f | tr '\n' ' ')"
for _ in $(seq 60); do
  [ -z "$(reg_value "$wine64" "$uninstall_key" DisplayVersion)" ] && break
  sleep 0.5
done
echo "    silent uninstall in $(( $(date +%s) - uninstall_started )) s"
our_keys "$inst/keys-after.txt" "${clsid:-no-clsid}" "${libid:-no-libid}"
[ -s "$inst/keys-after.txt" ] && fail "keys of ours after the uninstall: $(head -5 "$inst/keys-after.txt")"
files_of_drive >"$inst/files-after.txt"
# The uninstaller's copy of itself in the Temp folder is Windows's to delete at the next start,
# as with every NSIS uninstaller: anything else left is ours.
pending=$(reg_value "$wine64" 'HKLM\System\CurrentControlSet\Control\Session Manager' \
                    PendingFileRenameOperations)
left=
while IFS= read -r file; do
  windows=$(printf 'C:%s' "${file#.}" | tr / '\\')
  [[ "$pending\\0" == *"\\??\\$windows\\0"* ]] || left="$left $file"
done < <(comm -13 "$inst/files-before.txt" "$inst/files-after.txt")
[ -n "$left" ] && fail "files left after the uninstall:$left"
echo "test-wine: regsvr32.exe and the installer in $(( $(date +%s) - installer_started )) s"
