#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/), runs them, and ends with a Summary block: every
# "name value unit" line that any step printed, for example "book_apply_ns 23.4 ns".
# Arguments go to varnel_bench (for example --benchmark_filter=Snapshot), except --soak, which adds
# the ten-minute memory run of the viewer on the simulator (scripts/bench-gui.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

build=build-bench
soak=""
bench_args=()
for arg in "$@"; do
  if [ "$arg" = --soak ]; then soak=--soak; else bench_args+=("$arg"); fi
done
figures_log=$(mktemp)
trap 'rm -f "$figures_log"; stop_display' EXIT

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
run_step "$build/bench/varnel_bench" "${bench_args[@]}" || die "varnel_bench failed"

# The desktop program: time from process start to the page's load event, and the memory of the
# program and all its WebKit processes with the page idle. CORVANE_EXIT_AFTER_LOAD makes it log
# them and close its window.
#
# ---- Floor: the bare web view's start-up and memory ----
# A GTK window with a web view of the viewer's size and settings loading a one-line page over a
# custom scheme (bench/floor), measured the same way. The viewer and the floor start in turn, three
# times each after a warm-up start of both, and each figure is the median of its three, so that
# both meet the same conditions. The memory ratio is taken on USS (the pages that only one process
# of the tree maps, private clean and dirty): PSS also splits the shared library pages with any
# other program that maps them, so another WebKit process running at the same time changes it.
# RSS and PSS are printed for reference. Ratios at the end of the run.
step "Building varnel_gui, varnel_gateway_sim and varnel_webview_floor"
cmake --build "$build" --target varnel_gui varnel_gateway_sim varnel_webview_floor -j "$(nproc)" ||
  die "build failed"
floor_bin=$build/bench/floor/varnel_webview_floor
step "Starting varnel_gui and the bare web view in turn until their pages have loaded"
ensure_display
gui_figures() {
  CORVANE_EXIT_AFTER_LOAD=1 NO_COLOR=1 timeout 120 "$build/varnel-gui/varnel_gui" |
    sed -n -e 's/.*varnel_gui: \(startup_to_page_ms [0-9]* ms\)$/\1/p' \
           -e 's/.*varnel_gui: \(gui_[rpu]ss_mb [0-9.]* MB\)$/\1/p'
}
floor_figures() { timeout 120 "$floor_bin" startup; }
median_of() { grep "^$1 " | awk '{print $2}' | sort -n | sed -n 2p; }
# warm-up: fills the font and shader caches
gui_figures >/dev/null || die "varnel_gui failed"
floor_figures >/dev/null || die "varnel_webview_floor failed"
gui_runs=""
floor_runs=""
for _ in 1 2 3; do
  gui_runs+=$(gui_figures)$'\n' || die "varnel_gui failed"
  floor_runs+=$(floor_figures)$'\n' || die "varnel_webview_floor failed"
done
for name in startup_to_page_ms gui_rss_mb gui_pss_mb gui_uss_mb; do
  unit=MB
  [ "$name" = startup_to_page_ms ] && unit=ms
  run_step printf '%s %s %s\n' "$name" "$(median_of "$name" <<<"$gui_runs")" "$unit"
done
for name in startup_floor_ms floor_rss_mb floor_pss_mb floor_uss_mb; do
  unit=MB
  [ "$name" = startup_floor_ms ] && unit=ms
  run_step printf '%s %s %s\n' "$name" "$(median_of "$name" <<<"$floor_runs")" "$unit"
done
# ---- end of floor: start-up and memory ----

# The page: milliseconds to draw one "depth-update" (7 levels of 3 exchanges each, 50 levels of 4),
# layout included, in the real web view; medians over 200 updates. Four kinds of update, each on
# its own line (bench/ladder_updates.hpp): one size changed (the usual update, the plain name),
# the book shifted by one level (_shift), every size changed (_every_level), and one row more or
# fewer (_rows_changed).
step "Building varnel_page_tests"
cmake --build "$build" --target varnel_page_tests -j "$(nproc)" || die "build failed"
step "Timing the page's depth-update drawing"
run_step "$build/varnel-gui/varnel_page_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='RenderBench.*' || die "page render benchmark failed"

# ---- Floor: the bare web view's drawing ----
# The same updates' rows as an unstyled table, rebuilt in a fragment and swapped in whole on every
# update, timed as the page is just above.
step "Timing the bare web view's table drawing"
run_step "$floor_bin" render || die "bare web view render benchmark failed"
# ---- end of floor: drawing ----

# The heatmap pane at its default size (600 px of plot, the window widened by the pane): a full
# redraw of ten minutes of history at one second a column and the memory that history adds to the
# process tree (USS); then one tick, a "book-history" record (50 levels a side, and again 500)
# delivered as the shell delivers it and two prints, painted and flushed, median over 800.
step "Timing the heatmap pane's redraw and measuring its memory"
run_step "$build/varnel-gui/varnel_page_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='HeatmapBench.DISABLED_RedrawAndMemory' || die "heatmap benchmark failed"

# The footprint at the pane's default size: a whole redraw of a 6.5-hour session of 1-minute bars
# (merged from the 15-second bars the back end sends), and one record that grows the newest bar,
# delivered and drawn; medians over batches of ten.
step "Timing the footprint's redraw"
run_step "$build/varnel-gui/varnel_page_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='FootprintBench.DISABLED_Redraw' || die "footprint benchmark failed"

# ---- Floor: the bare web view's heatmap tick ----
# A canvas of the page's size in the bare web view, moved one column left by a self-copy and given
# one new column per tick, timed as the page is. The page and the floor run in turn, three times
# each, and each figure is the median of its three, so that both meet the same load.
step "Timing the heatmap pane's tick and the bare web view's canvas tick, three times each in turn"
heat_runs=""
heat_floor_runs=""
for _ in 1 2 3; do
  out=$("$build/varnel-gui/varnel_page_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='HeatmapBench.DISABLED_Tick') || die "heatmap benchmark failed: $out"
  heat_runs+=$(grep '^heatmap_' <<<"$out")$'\n'
  size=$(awk '$1 ~ /^heatmap_(canvas_width|canvas_height|plot_height)_px$/ { printf "%s ", $2 }' <<<"$out")
  # shellcheck disable=SC2086  # three numbers
  heat_floor_runs+=$("$floor_bin" heatmap $size)$'\n' || die "bare web view heatmap benchmark failed"
done
for name in heatmap_tick_ms heatmap_tick_ms_1000_levels; do
  run_step printf '%s %s ms\n' "$name" "$(median_of "$name" <<<"$heat_runs")"
done
run_step printf 'heatmap_floor_tick_ms %s ms\n' "$(median_of heatmap_floor_tick_ms <<<"$heat_floor_runs")"
# ---- end of floor: heatmap tick ----

# Past prints against the simulator: from the connect to the event carrying the last 1,000 prints,
# and the live book's first update with --backfill 30 and without (five sessions each, in turn).
step "Timing past prints against varnel_gateway_sim"
cmake --build "$build" --target varnel_gui_backend_tests -j "$(nproc)" || die "build failed"
run_step "$build/varnel-gui/varnel_gui_backend_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='PastPrintsBench.DISABLED_Figures' || die "past prints benchmark failed"

# The viewer on the simulator: CPU of the program and its WebKit processes at 1k and 50k depth rows
# per second, row-to-event latency, and with --soak the RSS growth over ten minutes.
step "Streaming depth rows from varnel_gateway_sim to varnel_gui"
run_step scripts/bench-gui.sh "$build" ${soak:+"$soak"} || die "viewer benchmark failed"

# The same flood of a million depth rows decoded by an independent TWS API client, @stoqey/ib in
# Node, in this run; the median of three, as the client figure above is; the ratio compares them.
step "The flood through @stoqey/ib (peer client), three times"
peer_runs=""
for _ in 1 2 3; do
  out=$(tools/stoqey-check/run-check.sh "$build/tools/gateway-sim/varnel_gateway_sim" "$build/stoqey" \
    --flood 1000000) || die "peer flood failed: $out"
  echo "$out"
  peer_runs+=$(grep '^peer_rows_per_s ' <<<"$out")$'\n'
done
run_step printf 'peer_rows_per_s %s rows/s\n' "$(median_of peer_rows_per_s <<<"$peer_runs")"
figure_of() { awk -v n="$1" '$1 == n { v = $2 } END { print v }' "$figures_log"; }
client=$(figure_of client_rows_per_s)
peer=$(figure_of peer_rows_per_s)
if [ -n "$client" ] && [ -n "$peer" ]; then
  run_step awk -v c="$client" -v p="$peer" 'BEGIN { printf "client_vs_peer_ratio %.2f x\n", c / p }'
fi

# ---- Ratios to the floors ----
# Each figure over its floor from this run: times and memory at 1 or more (less is better),
# decoding and the client's flood at 1 or less (rows per second, more is better).
ratio() {  # <name> <numerator figure> <denominator figure>
  local a b
  a=$(figure_of "$2")
  b=$(figure_of "$3")
  if [ -n "$a" ] && [ -n "$b" ]; then
    run_step awk -v a="$a" -v b="$b" -v n="$1" 'BEGIN { printf "%s %.2f x\n", n, a / b }'
  fi
}
ratio startup_vs_floor startup_to_page_ms startup_floor_ms
ratio uss_vs_floor gui_uss_mb floor_uss_mb
for depth in 7 50; do
  for kind in "" _shift _every_level _rows_changed; do
    ratio "render_vs_floor_depth$depth$kind" "render_ms_depth$depth$kind" "render_floor_ms_depth$depth$kind"
  done
done
ratio heatmap_vs_floor heatmap_tick_ms heatmap_floor_tick_ms
ratio heatmap_vs_floor_1000_levels heatmap_tick_ms_1000_levels heatmap_floor_tick_ms
ratio decode_vs_floor wire_decode_rows_per_s decode_floor_rows_per_s
ratio client_vs_floor client_rows_per_s client_floor_rows_per_s
# ---- end of ratios ----

# Later steps add their figures with: run_step <command> ...

# A million-row flood recorded by varnel_record, then replayed by varnel_gateway_sim --replay at
# --speed 0 into the client (bench/recording); the ratio compares the replay with the client's own
# flood figure of this run.
step "Recording and replaying a flood"
cmake --build "$build" --target varnel_recording_bench -j "$(nproc)" || die "build failed"
run_step "$build/bench/recording/varnel_recording_bench" || die "recording benchmark failed"
replay=$(figure_of replay_rows_per_s)
client=$(figure_of client_rows_per_s)
if [ -n "$client" ] && [ -n "$replay" ]; then
  run_step awk -v c="$client" -v r="$replay" 'BEGIN { printf "replay_vs_client_ratio %.2f x\n", r / c }'
fi

step "Summary"
grep -E '^[a-z0-9_]+ [0-9.]+ [a-zA-Z%/]+$' "$figures_log" || echo "(no figures)"
