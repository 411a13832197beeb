#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/), runs them, and ends with a Summary block: every
# "name value unit" line that any step printed, for example "book_apply_ns 23.4 ns".
# Arguments go to varnel_bench (for example --benchmark_filter=Snapshot).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

build=build-bench
figures_log=$(mktemp)
trap 'rm -f "$figures_log"' EXIT

# Runs one step, showing its output and keeping it for the summary.
run_step() {
  "$@" 2>&1 | tee -a "$figures_log"
  return "${PIPESTATUS[0]}"
}

step "Installing packages"
scripts/install-deps.sh || die "package installation failed"

step "Configuring ($build/, Release)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || die "configure failed"
step "Building varnel_bench"
cmake --build "$build" --target varnel_bench -j "$(nproc)" || die "build failed"

step "Running varnel_bench"
run_step "$build/bench/varnel_bench" "$@" || die "varnel_bench failed"

# Later steps (a GUI run, a peer client) add their figures with: run_step <command> ...

step "Summary"
grep -E '^[a-z0-9_]+ [0-9.]+ [a-zA-Z%/]+$' "$figures_log" || echo "(no figures)"
