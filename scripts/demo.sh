#!/usr/bin/env bash
# One command from a fresh clone: installs what is missing, builds, starts the bundled gateway
# simulator on 127.0.0.1 and opens the viewer on a symbol against it. Everything stops when the
# viewer closes.   Usage: scripts/demo.sh [SYMBOL]   (default AAPL)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

symbol="${1:-AAPL}"
[ $# -le 1 ] || die "usage: scripts/demo.sh [SYMBOL]"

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

step "Starting the gateway simulator on 127.0.0.1"
build/tools/gateway-sim/varnel_gateway_sim --port 0 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.out" | head -n1)
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || die "the simulator stopped: $(cat "$work/sim.err")"
  sleep 0.1
done
[ -n "$port" ] || die "the simulator did not report its port"
echo "simulator listening on 127.0.0.1:$port"

step "Opening the viewer for $symbol (close the window to stop)"
# More rows than the default 10 so the simulated ladder fills the default seven levels.
build/varnel-gui/varnel_gui --host 127.0.0.1 --port "$port" --ibkr-rows 30 "$symbol"
