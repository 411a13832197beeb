#!/usr/bin/env bash
# Builds the wire fuzzer with clang (build-fuzz/) and runs it for a bounded time, seeded from the
# recorded TWS API vectors; then the recording reader's fuzzer for half that time, seeded with small
# recordings. Fails on any crash, leak or sanitizer report.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

seconds=${1:-60}
[[ "$seconds" =~ ^[0-9]+$ ]] || die "seconds must be a whole number, not '$seconds'"
build=build-fuzz

step "libFuzzer build of the wire decoders ($build/)"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_FUZZ=ON \
  -DVARNEL_BUILD_GUI=OFF -DVARNEL_BUILD_BENCH=OFF -DVARNEL_BUILD_TESTS=OFF >/dev/null || die "configure failed"
cmake --build "$build" -j "$(nproc)" --target varnel_wire_fuzzer varnel_wire_fuzz_seeds \
  varnel_recording_fuzzer varnel_recording_fuzz_seeds \
  || die "fuzzer build failed"

# fuzz TITLE SECONDS DIR STEM: STEM_seeds writes a fresh corpus, STEMer fuzzes with it.
fuzz() {
  local title=$1 time=$2 dir=$build/$3 stem=$4
  local corpus=$build/corpus-$stem
  rm -rf "$corpus" && mkdir -p "$corpus" "$build/artifacts"
  "$dir/${stem}_seeds" "$corpus" || die "could not write the seeds"
  step "Fuzzing $title for ${time} s"
  UBSAN_OPTIONS=print_stacktrace=1 "$dir/${stem}er" \
    -max_total_time="$time" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" "$corpus" 2>&1 | tail -25
  [ "${PIPESTATUS[0]}" -eq 0 ] || die "the fuzzer found a fault; the input is in $build/artifacts/"
}

fuzz "the wire decoders" "$seconds" varnel/tests/wire/fuzz varnel_wire_fuzz
fuzz "the recording reader" $(( (seconds + 1) / 2 )) varnel/tests/recording/fuzz varnel_recording_fuzz
