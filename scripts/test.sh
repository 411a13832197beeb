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
build_asan
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L "$ASAN_LABELS" \
  || die "tests failed under AddressSanitizer/UndefinedBehaviorSanitizer"

step "ThreadSanitizer build (build-tsan/)"
build_tsan
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L "$TSAN_LABELS" \
  || die "tests failed under ThreadSanitizer"
step "All tests passed"
