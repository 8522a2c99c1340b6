# SPDX-License-Identifier: MIT
# scripts/deb-apt-mirror.sh on apt folders of its own: the chroot check takes its mirror from
# the machine's sources, in either form, and never a security, disabled or other release's one.
set -euo pipefail
mirror=$(cd "$(dirname "$0")/../.." && pwd)/scripts/deb-apt-mirror.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME EXPECTED FILE CONTENT [FILE CONTENT...]: EXPECTED is the mirror, or "-" for none.
case_() {
  local name=$1 expected=$2; shift 2
  local apt=$work/$name
  mkdir -p "$apt/sources.list.d"
  while [ $# -gt 0 ]; do printf '%b' "$2" >"$apt/$1"; shift 2; done
  local got
  got=$("$mirror" "$apt" 2>"$work/err") || got=-
  if [ "$got" != "$expected" ]; then
    echo "FAILED $name: got '$got', expected '$expected' ($(cat "$work/err"))" >&2
    failures=$((failures + 1))
  fi
}

case_ one-line http://mirror.lab.example/archive sources.list \
  'deb http://mirror.lab.example/archive bookworm main\n'
case_ one-line-options https://mirror.lab.example/archive sources.list \
  '# deb http://old.example/archive bookworm main\ndeb-src http://src.example/archive bookworm main\ndeb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] https://mirror.lab.example/archive bookworm main\n'
case_ security-first http://mirror.lab.example/archive sources.list \
  'deb http://security.example/archive-security bookworm-security main\ndeb http://mirror.lab.example/archive bookworm main\n'
case_ other-release - sources.list 'deb http://mirror.lab.example/archive trixie main\n'
case_ list-folder file:/srv/debian sources.list.d/local.list 'deb file:/srv/debian bookworm main\n'
case_ deb822 http://mirror.lab.example/archive sources.list.d/debian.sources \
  'Types: deb\nURIs: http://mirror.lab.example/archive\nSuites: bookworm bookworm-updates\nComponents: main\n\nTypes: deb\nURIs: http://security.example/archive-security\nSuites: bookworm-security\n'
case_ deb822-security-first http://mirror.lab.example/archive sources.list.d/debian.sources \
  'Types: deb\nURIs: http://security.example/archive-security\nSuites: bookworm-security\n\nTypes: deb deb-src\nURIs: http://mirror.lab.example/archive http://second.example/archive\nSuites: bookworm\n'
case_ deb822-disabled - sources.list.d/debian.sources \
  'Enabled: no\nTypes: deb\nURIs: http://mirror.lab.example/archive\nSuites: bookworm\n'
case_ deb822-source-only - sources.list.d/debian.sources \
  'Types: deb-src\nURIs: http://mirror.lab.example/archive\nSuites: bookworm\n'
case_ no-scheme - sources.list 'deb cdrom:[Debian 12]/ bookworm main\n'
case_ empty - sources.list ''

[ "$failures" -eq 0 ] || exit 1
echo "apt mirror test passed"
