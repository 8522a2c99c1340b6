#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints the first archive of Debian 12 (bookworm) among this machine's apt sources, one-line
# (sources.list, *.list) or deb822 (*.sources) form, for debootstrap: it takes the release from
# the mirror the machine already uses. Fails, saying so, when no source names one.
#
#   scripts/deb-apt-mirror.sh [APT_FOLDER]     (default /etc/apt)
set -euo pipefail
apt=${1:-/etc/apt}
mirrors() {
  local file
  for file in "$apt/sources.list" "$apt"/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    # deb [options] URI suite components...
    awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                       if ($(i + 1) == "bookworm") print $i }' "$file"
  done
  for file in "$apt"/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # Stanzas of "Types:", "URIs:", "Suites:" and more, separated by blank lines; a stanza may
    # be switched off with "Enabled: no".
    awk 'BEGIN { RS = ""; FS = "\n" }
         { types = uris = suites = enabled = ""
           for (n = 1; n <= NF; n++) {
             if ($n ~ /^Types:/) types = $n " "
             if ($n ~ /^URIs:/) uris = $n
             if ($n ~ /^Suites:/) suites = $n " "
             if ($n ~ /^Enabled:/) enabled = $n }
           if (types ~ /[ \t]deb[ \t]/ && suites ~ /[ \t]bookworm[ \t]/ && enabled !~ /[ \t]no/) {
             split(uris, u, /[ \t]+/); print u[2] } }' "$file"
  done
}
while IFS= read -r mirror; do
  case $mirror in
    http://* | https://* | file:/*) echo "$mirror"; exit 0 ;;
  esac
done < <(mirrors)
echo "$0: no Debian 12 (bookworm) archive in the apt sources under $apt" >&2
exit 1
