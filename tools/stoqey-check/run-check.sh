#!/usr/bin/env bash
# Starts varnel_gateway_sim on a free port of 127.0.0.1 and runs check.js against it with
# @stoqey/ib, installed with `npm ci` into a work directory (the source tree stays clean).
#   run-check.sh <varnel_gateway_sim> <work dir> [check.js arguments, e.g. --flood 200000]
# Exit codes: 0 passed, 1 failed, 77 skipped because node or npm is not installed.
set -euo pipefail
sim=$1
work=$2
shift 2
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "stoqey-check: SKIPPED: node and npm are needed for the independent TWS API client"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work"
if [ ! -d "$work/node_modules/@stoqey/ib" ] || ! cmp -s "$here/package-lock.json" "$work/package-lock.json"; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error) || { echo "stoqey-check: npm ci failed"; exit 1; }
fi

sim_args=(--port 0 --trade-rate 50)
for ((i = 1; i <= $#; i++)); do
  if [ "${!i}" = "--flood" ]; then
    next=$((i + 1))
    sim_args=(--port 0 --trade-rate 0 --flood "${!next}")
  fi
done

first_line="$work/sim.stdout"
: >"$first_line"
"$sim" "${sim_args[@]}" >"$first_line" 2>"$work/sim.log" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT

port=""
for _ in $(seq 1 400); do
  port=$(sed -n '1s/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$first_line")
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "stoqey-check: FAILED: the simulator did not start"
  cat "$work/sim.log"
  exit 1
fi

NODE_PATH="$work/node_modules" node "$here/check.js" "$port" "$@"
