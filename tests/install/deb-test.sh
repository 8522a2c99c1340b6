# SPDX-License-Identifier: MIT
# Builds the Debian packages (scripts/deb-build.sh, without their checks: the suite has its own
# run) and checks them: lintian reports no error and no warning, each package holds its part,
# the dependencies come from the binaries and the runtime's symbols file, the version is the
# project's, the Python package loads the runtime by its SONAME, and the maintainer scripts
# register BRELVON.dll for the machine on installation, keep it on an upgrade and remove it on
# removal. Installing is tried only where that is safe (BRELVON_DEB_INSTALL=1 on a throw-away
# machine, as root); scripts/deb-install-check.sh does it in a fresh Debian 12 chroot.
build=$(realpath "$1")
. "$(dirname "$0")/common.sh"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

out=$work/deb
DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" "$source_dir/scripts/deb-build.sh" "$out" >"$work/deb-build.log" 2>&1 || {
  cat "$work/deb-build.log"; fail "scripts/deb-build.sh"; }
deb() { echo "$out/${1}_${version}_$2.deb"; }
for package in libautomation1:$arch libautomation-dev:$arch brelvon:$arch brelvon-tango:$arch \
               python3-brelvon:all; do
  [ -f "$(deb "${package%:*}" "${package#*:}")" ] ||
    fail "no ${package%:*} $version for ${package#*:} (the changelog's version must be the project's)"
done

echo "--- lintian"
# Informational tags are shown, not refused; the README says which remain and why.
lintian --display-info --fail-on error,warning "$out"/brelvon_"${version}"_"$arch".changes \
  >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
grep -v '^running with root' "$work/lintian.log" || true

echo "--- contents"
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
holds() {  # holds PACKAGE ARCH FILE...
  local list; list=$(contents "$(deb "$1" "$2")"); local package=$1; shift 2
  for f in "$@"; do grep -qxF "$f" <<<"$list" || fail "$f is not in $package"; done
}
lacks() {  # lacks PACKAGE ARCH PATTERN: no file of the package matches the extended regex
  ! contents "$(deb "$1" "$2")" | grep -qE "$3" || fail "$1 holds $(contents "$(deb "$1" "$2")" |
                                                         grep -E "$3" | head -1)"
}
lib=/usr/lib/$multiarch
holds libautomation1 "$arch" "$lib/libautomation.so.1" "$lib/libautomation.so.1.0.0" \
  /var/lib/automation/ /usr/share/doc/libautomation1/copyright
lacks libautomation1 "$arch" '\.so$|^/usr/include|pkgconfig|cmake'
holds libautomation-dev "$arch" "$lib/libautomation.so" /usr/include/automation/automation.h \
  /usr/include/automation/Client.h "$lib/cmake/Automation/AutomationConfig.cmake" \
  "$lib/pkgconfig/automation.pc"
lacks libautomation-dev "$arch" '\.so\.[0-9]|^/usr/lib/pkgconfig'
holds brelvon "$arch" /usr/bin/Test_BRELVON /usr/bin/brelvon-regsvr32 /usr/bin/autocall \
  /usr/bin/stage-sim /usr/bin/brelvon-ports /usr/lib/brelvon/Test_BRELVON \
  /usr/lib/brelvon/BRELVON.dll /usr/lib/brelvon/regsvr32 /usr/share/applications/brelvon.desktop \
  /usr/share/icons/hicolor/32x32/apps/brelvon.png /usr/share/icons/hicolor/scalable/apps/brelvon.svg \
  /usr/share/man/man1/brelvon-ports.1.gz /usr/share/doc/brelvon/README.Debian \
  /usr/share/doc/brelvon/copyright
lacks brelvon "$arch" '^/usr/bin/regsvr32$|libautomation|^/usr/include|python3|tango|systemd'
unit=/usr/lib/systemd/system/brelvon-tango@.service
holds brelvon-tango "$arch" /usr/bin/brelvon-tango "$unit" /usr/share/man/man1/brelvon-tango.1.gz \
  /usr/share/doc/brelvon-tango/copyright
# The template alone: no instance is enabled on installation, and the stage library stays brelvon's.
lacks brelvon-tango "$arch" '^/etc/|^/usr/lib/brelvon|libautomation|\.so'
holds python3-brelvon all /usr/lib/python3/dist-packages/brelvon/__init__.py \
  /usr/lib/python3/dist-packages/brelvon/_stage_members.py \
  /usr/lib/python3/dist-packages/brelvon/py.typed /usr/share/doc/python3-brelvon/copyright
grep -q '^License: Expat' "$source_dir/debian/copyright" || fail "debian/copyright: the licence"

echo "--- dependencies"
depends() { dpkg-deb -f "$(deb "$1" "$2")" Depends | tr ',' '\n' | sed 's/^ *//'; }
for needed in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 fonts-urw-base35; do
  depends brelvon "$arch" | grep -q "^$needed\b" || fail "brelvon does not depend on $needed"
done
# From the symbols file: the runtime at the version that brought the symbols used.
depends brelvon "$arch" | grep -qxF "libautomation1 (>= $version)" ||
  fail "brelvon's dependency on libautomation1: $(depends brelvon "$arch" | grep libautomation)"
depends libautomation-dev "$arch" | grep -qxF "libautomation1 (= $version)" ||
  fail "libautomation-dev does not depend on its runtime"
tango_deb=$(deb brelvon-tango "$arch")
depends brelvon-tango "$arch" | grep -qxF "brelvon (= $version)" ||
  fail "brelvon-tango does not depend on its stage library: $(dpkg-deb -f "$tango_deb" Depends)"
for needed in libtango9 libomniorb4-2 libqt6core6 libstdc++6 libc6; do
  depends brelvon-tango "$arch" | grep -q "^$needed\b" ||
    fail "brelvon-tango does not depend on $needed: $(dpkg-deb -f "$tango_deb" Depends)"
done
[ "$(dpkg-deb -f "$tango_deb" Suggests)" = "tango-db, python3-tango, python3-taurus" ] ||
  fail "brelvon-tango suggests: $(dpkg-deb -f "$tango_deb" Suggests)"
depends python3-brelvon all | grep -q '^python3' || fail "python3-brelvon lacks python3"
depends python3-brelvon all | grep -q '^libautomation1' || fail "python3-brelvon lacks the runtime"
dpkg-deb -I "$(deb libautomation1 "$arch")" symbols >"$work/symbols" ||
  fail "libautomation1 has no symbols file"
grep -q '^ aut_create_instance_by_progid@Base' "$work/symbols" || fail "symbols file: $(cat "$work/symbols")"

echo "--- the unpacked packages"
root=$work/root
for f in "$out"/*.deb; do
  case $f in *-dbgsym_*) ;; *) dpkg-deb -x "$f" "$root" ;; esac
done
# Every library the binaries need resolves: ours through $ORIGIN, the rest from the system.
for elf in "$root"/usr/lib/brelvon/* "$root"/usr/bin/autocall "$root"/usr/bin/stage-sim \
           "$root"/usr/bin/brelvon-ports "$root"/usr/bin/brelvon-tango; do
  ! ldd "$elf" | grep -q 'not found' || { ldd "$elf"; fail "$elf lacks a library"; }
done
"$root/usr/bin/brelvon-regsvr32" --version-info "$root/usr/lib/brelvon/BRELVON.dll" |
  grep -qx 'OriginalFilename=BRELVON.dll' || fail "BRELVON.dll lost its version block"
# Python finds the runtime by its SONAME: the development package's unversioned name is gone.
rm "$root$lib/libautomation.so"
probe=$(PYTHONPATH=$root/usr/lib/python3/dist-packages LD_LIBRARY_PATH=$root$lib \
        /usr/bin/python3 -c 'import brelvon; print(brelvon.__version__); print(brelvon.automation.library_path)') ||
  fail "python3-brelvon does not load: $probe"
[ "$probe" = "$(printf '%s\n%s' "$version" "$root$lib/libautomation.so.${version%%.*}")" ] ||
  fail "python3-brelvon: $probe"

echo "--- maintainer scripts"
# brelvon-regsvr32 stands in as a recorder: the scripts' calls, never the machine's registry.
fake=$work/fake-bin
mkdir -p "$fake" "$work/scripts"
printf '#!/bin/sh\necho "$* ${AUTOMATION_SYSTEM_REGISTRY-default}" >>"%s"\n' "$work/calls" \
  >"$fake/brelvon-regsvr32"
chmod +x "$fake/brelvon-regsvr32"
dpkg-deb -e "$(deb brelvon "$arch")" "$work/scripts"
# A folder named by the caller's environment is not where the machine's registration goes.
calls_after() { : >"$work/calls"; AUTOMATION_SYSTEM_REGISTRY=$work/elsewhere PATH=$fake:$PATH \
                  sh "$work/scripts/$1" "${@:2}" || fail "$* failed"; cat "$work/calls"; }
dll=/usr/lib/brelvon/BRELVON.dll
[ "$(calls_after postinst configure)" = "/s --system $dll default" ] || fail "postinst configure"
[ "$(calls_after postinst configure "$version")" = "/s --system $dll default" ] ||
  fail "postinst upgrade"
[ "$(calls_after prerm remove)" = "/s /u --system $dll default" ] || fail "prerm remove"
[ -z "$(calls_after prerm upgrade "$version")" ] || fail "prerm upgrade unregistered"
[ -z "$(calls_after prerm failed-upgrade "$version")" ] || fail "prerm failed-upgrade"
# The unit runs the packaged server; installing it enables and starts nothing.
grep -qxF 'ExecStart=/usr/bin/brelvon-tango %i' "$root$unit" ||
  fail "$unit: $(grep Exec "$root$unit")"
dpkg-deb -e "$tango_deb" "$work/tango-scripts"
! grep -rlE 'systemctl|deb-systemd-(helper|invoke)' "$work/tango-scripts" ||
  fail "brelvon-tango's maintainer scripts enable or start a unit"

if [ "${BRELVON_DEB_INSTALL:-}" = 1 ] && [ "$(id -u)" -eq 0 ]; then
  echo "--- installing on this throw-away machine"
  debs=("$(deb libautomation1 "$arch")" "$(deb brelvon "$arch")" "$(deb brelvon-tango "$arch")"
        "$(deb python3-brelvon all)")
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[@]}" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"; fail "apt-get install"; }
  bash "$source_dir/scripts/deb-installed-check.sh" || fail "the installed packages do not work"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq brelvon-tango brelvon python3-brelvon \
    libautomation1 >/dev/null 2>&1
else
  echo "(not installed here: BRELVON_DEB_INSTALL=1 installs them on a throw-away machine, as root;"
  echo " scripts/deb-install-check.sh installs them into a fresh Debian 12 chroot)"
fi
echo "deb test passed"
