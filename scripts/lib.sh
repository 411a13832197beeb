# Shared helpers for the scripts: step banners, failure messages, a private X display.
step() { printf '\n==> %s\n' "$*"; }
die() { printf '\nerror: %s\n' "$*" >&2; exit 1; }

# Starts Xvfb on a free display unless one is set; exports DISPLAY and remembers the pid.
XVFB_PID=""
ensure_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X${n}-lock" ] && continue
    Xvfb ":${n}" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":${n}"
    for _ in $(seq 1 50); do
      xdpyinfo >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    kill "$XVFB_PID" 2>/dev/null || true
  done
  die "could not start Xvfb"
}
stop_display() { [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true; }

# demo.sh and replay.sh: installs what is missing, builds the viewer and the simulator, and
# checks that there is a display to open the viewer on.
build_viewer_and_simulator() {
  step "Installing packages"
  scripts/install-deps.sh || die "package installation failed"
  step "Building the viewer and the gateway simulator (build/)"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || die "configure failed"
  cmake --build build -j "$(nproc)" --target varnel_gui varnel_gateway_sim || die "build failed"
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    die "no display: run this from a desktop session (or under Xvfb with DISPLAY set)"
  fi
}

# Starts the simulator on 127.0.0.1 with the given switches and waits for its port; sets SIM_PORT,
# keeps its output in $SIM_WORK/sim.out and sim.err, and stops it when the script ends.
SIM_PID=""
SIM_WORK=""
SIM_PORT=""
stop_simulator() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  [ -n "$SIM_WORK" ] && rm -rf "$SIM_WORK"
  return 0
}
start_simulator() {
  SIM_WORK=$(mktemp -d)
  trap stop_simulator EXIT
  trap 'exit 130' INT TERM
  build/tools/gateway-sim/varnel_gateway_sim --port 0 "$@" >"$SIM_WORK/sim.out" 2>"$SIM_WORK/sim.err" &
  SIM_PID=$!
  local _
  for _ in $(seq 1 300); do
    SIM_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$SIM_WORK/sim.out" | head -n1)
    [ -n "$SIM_PORT" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || die "the simulator stopped: $(cat "$SIM_WORK/sim.err")"
    sleep 0.1
  done
  die "the simulator did not report its port"
}

# The sanitizer builds of test.sh and stress-tests.sh: configure and build what their suites run.
# build_asan: AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/ (suites labelled lib|backend).
ASAN_LABELS='lib|backend'
build_asan() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON \
    -DVARNEL_BUILD_GUI=ON -DVARNEL_BUILD_BENCH=OFF >/dev/null || die "configure failed"
  cmake --build build-asan -j "$(nproc)" --target varnel_core_tests varnel_flow_tests varnel_runtime_tests \
    varnel_wire_tests varnel_ibkr_tests varnel_gui_backend_tests varnel_gateway_sim \
    varnel_recording_tests \
    || die "sanitizer build failed"
}
# build_tsan: ThreadSanitizer in build-tsan/ (suites labelled concurrency).
TSAN_LABELS='concurrency'
build_tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNEL_TSAN=ON \
    -DVARNEL_BUILD_GUI=ON -DVARNEL_BUILD_BENCH=OFF >/dev/null || die "configure failed"
  cmake --build build-tsan -j "$(nproc)" --target varnel_runtime_tests varnel_ibkr_tests \
    varnel_gui_backend_tests varnel_gateway_sim || die "ThreadSanitizer build failed"
}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-"halt_on_error=1 second_deadlock_stack=1"}
