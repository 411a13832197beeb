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

build_viewer_and_simulator
step "Starting the gateway simulator on 127.0.0.1 with $file"
start_simulator --replay "$file" "${sim_args[@]}"
# "replaying <file>: <SYMBOL> recorded at server version ..."
symbol=$(sed -n 's/.* replaying .*: \([^ ]*\) recorded at server version .*/\1/p' "$SIM_WORK/sim.err" | head -n1)
[ -n "$symbol" ] || die "the simulator did not name the recording's symbol: $(cat "$SIM_WORK/sim.err")"
grep 'warning:' "$SIM_WORK/sim.err" || true
echo "simulator replaying $symbol on 127.0.0.1:$SIM_PORT"

step "Opening the viewer for $symbol (close the window to stop)"
build/varnel-gui/varnel_gui --host 127.0.0.1 --port "$SIM_PORT" "$symbol"
