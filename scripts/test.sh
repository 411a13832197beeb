#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build, then the library and
# back-end suites under AddressSanitizer+UndefinedBehaviorSanitizer and the concurrency suites
# under ThreadSanitizer, and a 60-second libFuzzer run over the wire decoders. --quick runs the
# normal build only.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

quick=0
for a in "$@"; do
  case "$a" in
    --quick) quick=1 ;;
    *) die "unknown argument '$a' (accepted: --quick)" ;;
  esac
done
jobs=$(nproc)

step "Installing packages"
scripts/install-deps.sh || die "package installation failed"

step "Configuring (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || die "configure failed"
step "Building"
cmake --build build -j "$jobs" || die "build failed"

trap stop_display EXIT
ensure_display
step "Running all tests (display $DISPLAY)"
ctest --test-dir build --output-on-failure -j "$jobs" || die "tests failed"

if [ -x scripts/package-check.sh ]; then
  step "Checking the .deb package"
  scripts/package-check.sh build || die "package check failed"
fi

if [ "$quick" = 1 ]; then exit 0; fi

scripts/fuzz.sh 60 || die "fuzzing failed"

step "AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON \
  -DVARNEL_BUILD_GUI=ON -DVARNEL_BUILD_BENCH=OFF >/dev/null || die "configure failed"
cmake --build build-asan -j "$jobs" --target varnel_core_tests varnel_runtime_tests \
  varnel_wire_tests varnel_ibkr_tests varnel_gui_backend_tests varnel_gateway_sim \
  varnel_recording_tests \
  || die "sanitizer build failed"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'lib|backend' \
  || die "tests failed under AddressSanitizer/UndefinedBehaviorSanitizer"

step "ThreadSanitizer build (build-tsan/)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNEL_TSAN=ON \
  -DVARNEL_BUILD_GUI=ON -DVARNEL_BUILD_BENCH=OFF >/dev/null || die "configure failed"
cmake --build build-tsan -j "$jobs" --target varnel_runtime_tests varnel_ibkr_tests \
  varnel_gui_backend_tests varnel_gateway_sim || die "ThreadSanitizer build failed"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency \
  || die "tests failed under ThreadSanitizer"
step "All tests passed"
