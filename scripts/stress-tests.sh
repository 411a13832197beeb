#!/usr/bin/env bash
# Runs a test suite N times in a row while both cores are also kept busy, to find the tests that
# fail only now and then (CI runs every test once, on a busy machine). Builds what is missing first.
# At the end lists every test that failed, how often, and its first failure message.
# Usage: scripts/stress-tests.sh [N] [--asan|--tsan]
#   N        runs (default 20)
#   --asan   the AddressSanitizer + UndefinedBehaviorSanitizer suites of test.sh instead
#   --tsan   the ThreadSanitizer suites of test.sh instead
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

runs=20
suite=normal
for a in "$@"; do
  case "$a" in
    --asan) suite=asan ;;
    --tsan) suite=tsan ;;
    *[!0-9]*|'') die "unknown argument '$a' (usage: scripts/stress-tests.sh [N] [--asan|--tsan])" ;;
    *) runs=$a ;;
  esac
done
[ "$runs" -gt 0 ] || die "N must be at least 1"
jobs=$(nproc)

step "Building ($suite)"
scripts/install-deps.sh >/dev/null || die "package installation failed"
case "$suite" in
  normal)
    [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null \
      || die "configure failed"
    cmake --build build -j "$jobs" || die "build failed"
    dir=build; labels='' ;;
  asan) build_asan; dir=build-asan; labels=$ASAN_LABELS ;;
  tsan) build_tsan; dir=build-tsan; labels=$TSAN_LABELS ;;
esac

work=$(mktemp -d)
load_pids=()
stop_load() {
  local p
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${load_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  load_pids=()
}
cleanup() { stop_load; stop_display; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

ensure_display
# One busy loop per core, beside the tests' own -j.
for _ in $(seq 1 "$jobs"); do
  ( trap - INT TERM; while :; do :; done ) &
  load_pids+=($!)
done

# The tests ctest's closing list names, but the disabled ones it lists as not run: they did not fail.
failed_tests() {
  sed -n '/(Disabled)$/d; s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$1"
}

label_args=()
[ -n "$labels" ] && label_args=(-L "$labels")
failed_runs=0
for i in $(seq 1 "$runs"); do
  log=$work/run-$i.log
  if ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${label_args[@]}" >"$log" 2>&1; then
    printf 'run %d/%d: passed\n' "$i" "$runs"
  else
    failed_runs=$((failed_runs + 1))
    printf 'run %d/%d: FAILED: %s\n' "$i" "$runs" \
      "$(failed_tests "$log" | tr '\n' ' ')"
  fi
done
stop_load

# Each failed test of each run with the first lines of its output that say what went wrong.
report=$work/report
: >"$report"
for log in $(ls "$work"/run-*.log | sort -V); do
  failed_tests "$log" | while IFS= read -r name; do
    message=$(awk -v name="$name" '
      index($0, "Test #") && index($0, ": " name " ") { inside = 1; next }
      inside && (/^ *[0-9]+\/[0-9]+ Test +#/ || /^ +Start +[0-9]+:/) { exit }
      inside && (/Failure|FAILED|Expected|Which is|Value of|Actual|ERROR: |Sanitizer|runtime error|Timeout|Exception/) {
        print; if (++n == 4) exit
      }' "$log" | sed 's/^[[:space:]]*//' | paste -sd '|' -)
    printf '%s\t%s\t%s\n' "$name" "$(basename "$log" .log)" "${message:-(no failure message; see the test output)}" >>"$report"
  done
done

step "$runs runs of the $suite suite under load: $failed_runs failed"
if [ -s "$report" ]; then
  cut -f1 "$report" | sort | uniq -c | sort -rn | while read -r count name; do
    first=$(awk -F '\t' -v n="$name" '$1 == n { print $2 ": " $3; exit }' "$report")
    printf '%3d x %s\n      first (%s)\n' "$count" "$name" "$first"
  done
  exit 1
fi
echo "no test failed"
