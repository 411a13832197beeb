#!/usr/bin/env bash
# One command from a fresh clone: installs what is missing, builds, starts the bundled gateway
# simulator on 127.0.0.1 and opens the viewer on a symbol against it. Everything stops when the
# viewer closes.   Usage: scripts/demo.sh [SYMBOL]   (default AAPL)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

symbol="${1:-AAPL}"
[ $# -le 1 ] || die "usage: scripts/demo.sh [SYMBOL]"

build_viewer_and_simulator
step "Starting the gateway simulator on 127.0.0.1"
start_simulator
echo "simulator listening on 127.0.0.1:$SIM_PORT"

step "Opening the viewer for $symbol (close the window to stop)"
# More rows than the default 10 so the simulated ladder fills the default seven levels.
build/varnel-gui/varnel_gui --host 127.0.0.1 --port "$SIM_PORT" --ibkr-rows 30 "$symbol"
