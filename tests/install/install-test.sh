# SPDX-License-Identifier: MIT
# cmake --install into a temporary prefix, moved elsewhere afterwards; then, from the moved
# prefix only: the operator program registers the library beside itself, autocall drives
# stage-sim through a port map file, and the example builds through the CMake package and
# through pkg-config and drives the simulator too.
build=$(realpath "$1")
. "$(dirname "$0")/common.sh"

cmake --install "$build" --prefix "$work/staged" >"$work/install.log" || {
  cat "$work/install.log"; fail "cmake --install"; }
# Relocatable: nothing may depend on where it was installed.
mv "$work/staged" "$work/prefix"
p=$work/prefix
private=$p/lib/brelvon

echo "--- layout and RPATHs"
for f in bin/Test_BRELVON bin/brelvon-regsvr32 bin/autocall bin/stage-sim bin/brelvon-ports \
         lib/brelvon/Test_BRELVON lib/brelvon/BRELVON.dll lib/brelvon/regsvr32 \
         include/automation/automation.h include/automation/Client.h \
         lib/cmake/Automation/AutomationConfig.cmake lib/pkgconfig/automation.pc \
         share/applications/brelvon.desktop share/icons/hicolor/32x32/apps/brelvon.png \
         share/icons/hicolor/scalable/apps/brelvon.svg; do
  [ -e "$p/$f" ] || fail "$f not installed"
done
[ ! -e "$p/bin/regsvr32" ] || fail "bin/regsvr32 is Wine's name"
[ "$(readlink "$p/bin/Test_BRELVON")" = ../lib/brelvon/Test_BRELVON ] ||
  fail "bin/Test_BRELVON is no relative link into lib/brelvon"
for page in Test_BRELVON autocall stage-sim brelvon-ports brelvon-regsvr32; do
  [ -e "$p/share/man/man1/$page.1.gz" ] || fail "no manual page for $page"
done
[ "$(readlink "$p/lib/libautomation.so")" = libautomation.so.1 ] || fail "libautomation links"
readelf -d "$p/lib/libautomation.so.1" | grep -q 'SONAME.*\[libautomation.so.1\]' || fail SONAME
while IFS= read -r elf; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  IFS=: read -ra entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    case $entry in '$ORIGIN'*) ;; *) fail "$elf has the RPATH entry $entry" ;; esac
  done
done < <(find "$p" -type f \( -perm -u+x -o -name '*.so*' -o -name '*.dll' \) -exec sh -c \
           'head -c 4 "$1" | grep -q ELF' _ {} \; -print)

echo "--- the operator program, started through bin/, registers the library beside itself"
"$p/bin/Test_BRELVON" >"$work/window.log" 2>&1 &
window=$!
pids+=("$window")
wait_for 30 registered "$private/BRELVON.dll" || {
  cat "$work/window.log"; fail "Test_BRELVON did not register $private/BRELVON.dll"; }
kill -TERM "$window"
status=0
wait "$window" || status=$?
[ "$status" -eq 0 ] || { cat "$work/window.log"; fail "Test_BRELVON ended with $status"; }
# The shut-down's unregistration runs after the program ended.
wait_for 20 bash -c "! grep -rqsF '$private/BRELVON.dll' '$AUTOMATION_REGISTRY'" ||
  fail "the library stayed registered after the window closed"

echo "--- autocall drives stage-sim, COM1 mapped in the user's port map file"
start_sim "$p"
printf '# the simulator\nCOM1 = %s\n' "$work/stage" >"$BRELVON_USER_PORT_MAP"
"$p/bin/brelvon-regsvr32" /s "$private/BRELVON.dll" || fail "brelvon-regsvr32"
out=$(SERIAL_TRACE=$work/serial.trace "$p/bin/autocall" BRELVON.Stage 'Connect(1)' RefreshPos \
        Xpos 'MoveDist(250, -100)' Xpos Ypos Disconnect) || fail "autocall: $out"
[ "$out" = "$(printf 'False\nFalse\n0\nFalse\n250\n-100\nFalse')" ] || fail "autocall printed: $out"
grep -q '6,5,250,-100,' "$work/sim.trace" || fail "the simulator did not receive the move"
grep -qF "opened COM1 = $work/stage from $BRELVON_USER_PORT_MAP line 2" "$work/serial.trace" ||
  fail "the serial trace does not name the mapping: $(cat "$work/serial.trace")"
"$p/bin/brelvon-ports" | grep -qF "COM1 = $work/stage from $BRELVON_USER_PORT_MAP line 2" ||
  fail "brelvon-ports does not list the mapping"

echo "--- the example through the CMake package"
example=$p/share/doc/brelvon/examples/stage-client
cmake -S "$example" -B "$work/example-cmake" -DCMAKE_PREFIX_PATH="$p" >"$work/example.log" &&
  cmake --build "$work/example-cmake" >>"$work/example.log" 2>&1 || {
  cat "$work/example.log"; fail "the example did not build through the CMake package"; }
out=$("$work/example-cmake/stage-client" 1 100 -50) || fail "stage-client: $out"
[ "$out" = "$(printf 'position 250, -100\nposition 350, -150')" ] || fail "stage-client: $out"

echo "--- the example through pkg-config"
export PKG_CONFIG_PATH=$p/lib/pkgconfig
# shellcheck disable=SC2046
libdir=$(pkg-config --variable=libdir automation)
c++ -std=c++20 -o "$work/stage-client-pc" "$example/stage-client.cpp" \
  $(pkg-config --cflags --libs automation) -Wl,-rpath,"$libdir" ||
  fail "the example did not build through pkg-config"
out=$("$work/stage-client-pc" 1 -350 150) || fail "stage-client (pkg-config): $out"
[ "$out" = "$(printf 'position 350, -150\nposition 0, 0')" ] || fail "stage-client: $out"

"$p/bin/brelvon-regsvr32" /u /s "$private/BRELVON.dll"
echo "install test passed"
