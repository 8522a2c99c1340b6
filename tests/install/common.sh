# SPDX-License-Identifier: MIT
# Shared by the install tests: a private folder, a private registry and port map, no inherited
# port mappings, no library path from the caller, and Qt offscreen.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/brelvon-install-XXXXXX")
work=$(realpath "$work")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

export AUTOMATION_REGISTRY=$work/registry AUTOMATION_SYSTEM_REGISTRY=$work/system-registry
mkdir -p "$AUTOMATION_REGISTRY"
export BRELVON_USER_PORT_MAP=$work/user-ports.conf
export BRELVON_SYSTEM_PORT_MAP=$work/system-ports.conf
for name in $(compgen -e | grep -E '^COM[0-9]+$' || true); do unset "$name"; done
unset LD_LIBRARY_PATH SERIAL_TRACE
export QT_QPA_PLATFORM=offscreen

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds.
wait_for() {
  local tries=$(($1 * 10)); shift
  while ! "$@" 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# start_sim PREFIX: stage-sim from PREFIX on a link $work/stage, its trace in $work/sim.trace.
start_sim() {
  "$1/bin/stage-sim" --ignore-stdin --link "$work/stage" --trace "$work/sim.trace" \
    >"$work/sim.out" </dev/null &
  pids+=($!)
  wait_for 20 test -L "$work/stage" || fail "stage-sim did not start"
}

# registered LIBRARY: whether a registry entry names LIBRARY.
registered() { grep -rqsF "$1" "$AUTOMATION_REGISTRY"; }
