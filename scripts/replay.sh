#!/usr/bin/env bash
# Plays a recording made by varnel_record in the viewer: installs what is missing, builds, starts
# the gateway simulator on 127.0.0.1 serving the file, and opens the viewer on its symbol.
# Everything stops when the viewer closes.
# Usage: scripts/replay.sh FILE [--speed X] [--loop]   (--speed 2 plays twice as fast; 0 at once)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

usage="usage: scripts/replay.sh FILE [--speed X] [--loop]"
file=""
sim_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --speed) [ $# -ge 2 ] || die "$usage"; sim_args+=(--speed "$2"); shift 2 ;;
    --speed=*) sim_args+=(--speed "${1#--speed=}"); shift ;;
    --loop) sim_args+=(--loop); shift ;;
    -h|--help) echo "$usage"; exit 0 ;;
    -*) die "$usage" ;;
    *) [ -z "$file" ] || die "$usage"; file=$1; shift ;;
  esac
done
[ -n "$file" ] || die "$usage"
[ -f "$file" ] || die "no such file: $file"
file=$(realpath "$file")

step "Installing packages"
scripts/install-deps.sh || die "package installation failed"

step "Building the viewer and the gateway simulator (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || die "configure failed"
cmake --build build -j "$(nproc)" --target varnel_gui varnel_gateway_sim || die "build failed"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  die "no display: run this from a desktop session (or under Xvfb with DISPLAY set)"
fi

work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Starting the gateway simulator on 127.0.0.1 with $file"
build/tools/gateway-sim/varnel_gateway_sim --port 0 --replay "$file" "${sim_args[@]}" \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 1 300); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.out" | head -n1)
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || die "the simulator stopped: $(cat "$work/sim.err")"
  sleep 0.1
done
[ -n "$port" ] || die "the simulator did not report its port"
# "replaying <file>: <SYMBOL> recorded at server version ..."
symbol=$(sed -n 's/.* replaying .*: \([^ ]*\) recorded at server version .*/\1/p' "$work/sim.err" | head -n1)
[ -n "$symbol" ] || die "the simulator did not name the recording's symbol: $(cat "$work/sim.err")"
grep 'warning:' "$work/sim.err" || true
echo "simulator replaying $symbol on 127.0.0.1:$port"

step "Opening the viewer for $symbol (close the window to stop)"
build/varnel-gui/varnel_gui --host 127.0.0.1 --port "$port" "$symbol"
