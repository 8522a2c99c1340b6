# SPDX-License-Identifier: MIT
# Builds the Debian package with CPack and checks its contents and its dependencies, which
# dpkg-shlibdeps computed from the binaries. Installing it is tried only where that is safe
# (BRELVON_DEB_INSTALL=1 on a throw-away machine, as root); scripts/deb-install-check.sh does it
# in a fresh Debian 12 chroot.
build=$(realpath "$1")
. "$(dirname "$0")/common.sh"

(cd "$build" && cpack -G DEB -B "$work/deb") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/deb/brelvon_*_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no package in $work/deb"
echo "--- $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for needed in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 fonts-urw-base35; do
  grep -qxF "$needed" <<<"$names" || fail "Depends lacks $needed"
done
[ "$(dpkg-deb -f "$deb" Package)" = brelvon ] || fail "package name"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for f in /usr/bin/Test_BRELVON /usr/bin/brelvon-regsvr32 /usr/bin/autocall /usr/bin/stage-sim \
         /usr/bin/brelvon-ports /usr/lib/brelvon/Test_BRELVON /usr/lib/brelvon/BRELVON.dll \
         /usr/lib/brelvon/regsvr32 /usr/lib/libautomation.so.1 /usr/include/automation/Client.h \
         /usr/lib/cmake/Automation/AutomationConfig.cmake /usr/lib/pkgconfig/automation.pc \
         /usr/share/applications/brelvon.desktop /usr/share/icons/hicolor/32x32/apps/brelvon.png \
         /usr/share/icons/hicolor/scalable/apps/brelvon.svg /usr/share/man/man1/brelvon-ports.1.gz \
         /usr/share/doc/brelvon/README.Debian; do
  grep -qxF "$f" "$work/contents" || fail "$f is not in the package"
done
! grep -qxF /usr/bin/regsvr32 "$work/contents" || fail "the package holds Wine's /usr/bin/regsvr32"

root=$work/root
dpkg-deb -x "$deb" "$root"
# Every library the binaries need resolves: ours through $ORIGIN, the rest from the system.
for elf in "$root"/usr/lib/brelvon/* "$root"/usr/bin/autocall "$root"/usr/bin/stage-sim \
           "$root"/usr/bin/brelvon-ports; do
  ! ldd "$elf" | grep -q 'not found' || { ldd "$elf"; fail "$elf lacks a library"; }
done
# Stripping kept the version block the registration tool shows.
"$root/usr/bin/brelvon-regsvr32" --version-info "$root/usr/lib/brelvon/BRELVON.dll" |
  grep -qx 'OriginalFilename=BRELVON.dll' || fail "BRELVON.dll lost its version block"
desktop=$root/usr/share/applications/brelvon.desktop
grep -qx 'Exec=Test_BRELVON' "$desktop" && grep -qx 'Icon=brelvon' "$desktop" &&
  grep -qx 'Type=Application' "$desktop" || fail "desktop entry"

if [ "${BRELVON_DEB_INSTALL:-}" = 1 ] && [ "$(id -u)" -eq 0 ]; then
  echo "--- installing on this throw-away machine"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"; fail "apt-get install"; }
  bash "$(dirname "$0")/../../scripts/deb-installed-check.sh" ||
    fail "the installed package does not work"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq brelvon >/dev/null 2>&1
else
  echo "(not installed here: BRELVON_DEB_INSTALL=1 installs it on a throw-away machine, as root;"
  echo " scripts/deb-install-check.sh installs it into a fresh Debian 12 chroot)"
fi
echo "deb test passed"
