#!/usr/bin/env bash
# The viewer under a stream of depth rows from the simulator, on 127.0.0.1 and a private X display.
# Prints "name value unit" lines:
#   cpu_pct_at_1k_rows_per_s, cpu_pct_at_50k_rows_per_s  CPU of varnel_gui and its descendants (the
#       WebKit processes), per cent of one core, over 20 s after a 5 s warm-up;
#   row_to_event_ms_p50, row_to_event_ms_p99  from a row's socket write in the simulator
#       (--send-log) to the viewer handing the first "depth-update" that includes it to its window
#       shell (CORVANE_PUBLISH_LOG), every row sent in the 50k window; the same at 1k with "_at_1k";
#   rss_growth_mb_10min_50k  (--soak only) growth of the summed RSS of that tree over ten minutes;
#   cpu_floor_pct_10hz  the same CPU measure for the bare web view (bench/floor) receiving ten
#       events a second that each rewrite one text node: the engine's cost before any drawing;
#   cpu_pct_heatmap_off, cpu_pct_heatmap_on, cpu_pct_heatmap_vs_off  the same CPU measure at
#       1,000 depth rows and 20 trades a second with the heatmap hidden, then shown (--heatmap),
#       and the ratio of the two (needs a viewer that knows --heatmap);
#   cpu_pct_profile_off, cpu_pct_profile_on, cpu_pct_profile_vs_off  the same with the volume
#       profile hidden, then shown (--profile); the order flow's statistics are sent in both;
#   cpu_vs_floor_at_1k, cpu_vs_floor_at_50k  the viewer's CPU at 1,000 and at 50,000 rows a second
#       over cpu_floor_pct_10hz.
# The viewer's runs and the floor's run in turn, three rounds of all of them, and each figure is the
# median of its three, so that all meet the same load; each run's figure is shown as it is taken,
# with the machine's load average and the CPU that other programs used over the same seconds.
# Usage: scripts/bench-gui.sh <build dir> [--soak] [--runs 1k,floor,50k,heatmap,profile]
#   (the dir holds Release varnel_gui and the sim; --runs picks runs, e.g. to compare an engine
#   setting exported in the environment, which the viewer and the floor both inherit)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

build=${1:?usage: scripts/bench-gui.sh <build dir> [--soak] [--runs 1k,floor,50k,heatmap,profile]}
shift
soak=0
runs_wanted=1k,floor,50k,heatmap,profile
while [ $# -gt 0 ]; do
  case $1 in
    --soak) soak=1 ;;
    --runs) runs_wanted=$2; shift ;;
    *) die "unknown argument: $1" ;;
  esac
  shift
done
wanted() { [[ ",$runs_wanted," == *",$1,"* ]]; }
gui=$build/varnel-gui/varnel_gui
sim=$build/tools/gateway-sim/varnel_gateway_sim
floor=$build/bench/floor/varnel_webview_floor
{ [ -x "$gui" ] && [ -x "$sim" ] && [ -x "$floor" ]; } ||
  die "varnel_gui, varnel_gateway_sim or varnel_webview_floor missing in $build"

warmup_s=5
window_s=20
soak_s=600
work=$(mktemp -d)
SIM_PID=""
GUI_PID=""
GUI_TREE=""

# Each process by its pid: the viewer's descendants first (WebKit processes normally leave with
# their parent; any that linger are ended too), then the viewer, the simulator and the display.
stop_run() {
  local p
  for p in $GUI_TREE; do [ "$p" != "$GUI_PID" ] && { kill "$p" 2>/dev/null || true; }; done
  [ -n "$GUI_PID" ] && kill "$GUI_PID" 2>/dev/null && { wait "$GUI_PID" 2>/dev/null || true; }
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && { wait "$SIM_PID" 2>/dev/null || true; }
  GUI_PID="" SIM_PID="" GUI_TREE=""
  return 0
}
trap 'stop_run; stop_display; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# "<pids> <utime+stime ticks> <rss kB>" of a process and all its descendants, from /proc/*/stat.
tree_usage() {
  # cat fails when a process ends while it reads; the others still count
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v root="$1" -v page_kb="$(($(getconf PAGESIZE) / 1024))" '
    { pid = $1; rest = $0; sub(/^.*\) /, "", rest); split(rest, f, " ")
      parent[pid] = f[2]; ticks[pid] = f[12] + f[13]; rss[pid] = f[22] * page_kb }
    END {
      if (!(root in parent)) exit 1
      inside[root] = 1
      do { grew = 0
           for (p in parent) if (!(p in inside) && (parent[p] in inside)) { inside[p] = 1; grew = 1 }
      } while (grew)
      for (p in inside) { pids = pids p ","; t += ticks[p]; r += rss[p] }
      printf "%s %d %d\n", pids, t, r
    }'
}

now_ns() { date +%s%N; }

# Starts the simulator at <rows per second> and the viewer on it; returns once the first
# "depth-update" has been published. SIM_ARGS and GUI_ARGS add switches to either.
SIM_ARGS=()
GUI_ARGS=()
start_run() {
  local rate=$1 port=""
  : >"$work/send.log"
  : >"$work/publish.log"
  "$sim" --port 0 --seed 7 --rate "$rate" --send-log "$work/send.log" ${SIM_ARGS[@]+"${SIM_ARGS[@]}"} \
    >"$work/sim.out" 2>"$work/sim.err" &
  SIM_PID=$!
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || die "the simulator did not report its port: $(cat "$work/sim.err")"
  CORVANE_PUBLISH_LOG="$work/publish.log" NO_COLOR=1 \
    "$gui" --host 127.0.0.1 --port "$port" ${GUI_ARGS[@]+"${GUI_ARGS[@]}"} AAPL >"$work/gui.log" 2>&1 &
  GUI_PID=$!
  for _ in $(seq 1 600); do
    [ -s "$work/publish.log" ] && return 0
    kill -0 "$GUI_PID" 2>/dev/null || die "varnel_gui ended: $(tail -5 "$work/gui.log")"
    sleep 0.1
  done
  die "varnel_gui published no depth-update within 60 s: $(tail -5 "$work/gui.log")"
}

# Weighted percentiles of row latency. Send log: "<conn> <rows written> <ns>", so rows
# (previous count, count] left at <ns>; publish log: "<update_count> <ns>". Each row is matched to
# the first publish whose count reaches it. Only rows sent in [from_ns, to_ns] count.
latency_ms() {
  local from_ns=$1 to_ns=$2
  awk -v from="$from_ns" -v to="$to_ns" '
    FNR == NR { count[NR] = $1; at[NR] = $2; n = NR; next }
    { rows = $2; sent = $3
      if (sent >= from && sent <= to) {
        row = prev + 1
        while (row <= rows) {
          while (k <= n && (k == 0 || count[k] < row)) k++
          if (k > n) break  # not published before the run ended
          last = count[k] < rows ? count[k] : rows
          printf "%.3f %d\n", (at[k] - sent) / 1e6, last - row + 1
          row = last + 1
        }
      }
      prev = rows }
    END { if (count[n] > prev) print "warning: the viewer counted more rows than were sent" > "/dev/stderr" }
  ' "$work/publish.log" "$work/send.log" | sort -n | awk '
    { ms[NR] = $1; w[NR] = $2; total += $2 }
    END {
      if (total == 0) exit 1
      for (i = 1; i <= NR; i++) {
        seen += w[i]
        if (!p50 && seen >= 0.50 * total) p50 = ms[i]
        if (!p99 && seen >= 0.99 * total) p99 = ms[i]
      }
      printf "%s %s %d\n", p50, p99, total
    }'
}

# Sleeps through the warm-up, then prints "<name> <v> %": the CPU of GUI_PID and its descendants
# over the measured window, per cent of one core. The window's ends (ns) are left in WINDOW_T0 and
# WINDOW_T1, the tree's pids in GUI_TREE.
cpu_over_window() {
  local name=$1 u0 u1 ticks0 ticks1 busy0 busy1
  sleep "$warmup_s"
  u0=$(tree_usage "$GUI_PID") || die "the measured program ended during the warm-up"
  WINDOW_T0=$(now_ns)
  busy0=$(machine_busy_ticks)
  GUI_TREE=$(tr , ' ' <<<"${u0%% *}")
  sleep "$window_s"
  u1=$(tree_usage "$GUI_PID") || die "the measured program ended during the measurement"
  WINDOW_T1=$(now_ns)
  GUI_TREE=$(tr , ' ' <<<"${u1%% *}")
  busy1=$(machine_busy_ticks)
  echo "process tree: $(for p in $GUI_TREE; do cat "/proc/$p/comm" 2>/dev/null; done | sort | uniq -c | xargs)" >&2
  read -r _ ticks0 _ <<<"$u0"
  read -r _ ticks1 _ <<<"$u1"
  # what the rest of the machine used meanwhile: busy ticks of all CPUs less the tree's own
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg); other programs used $(awk -v b="$((busy1 - busy0 - (ticks1 - ticks0)))" \
    -v hz="$(getconf CLK_TCK)" -v ns="$((WINDOW_T1 - WINDOW_T0))" 'BEGIN { printf "%.0f", 100 * b / hz / (ns / 1e9) }') % of one core meanwhile" >&2
  awk -v d="$((ticks1 - ticks0))" -v hz="$(getconf CLK_TCK)" -v ns="$((WINDOW_T1 - WINDOW_T0))" \
    -v name="$name" 'BEGIN { printf "%s %.1f %%\n", name, 100 * d / hz / (ns / 1e9) }'
}

# Busy ticks of all CPUs together since boot (/proc/stat: all but idle and iowait).
machine_busy_ticks() {
  awk '$1 == "cpu" { print $2 + $3 + $4 + $7 + $8 + $9; exit }' /proc/stat
}

# CPU per cent of one core and latency percentiles at one rate; prints figures with <suffix>.
measure() {
  local rate=$1 cpu_name=$2 lat_suffix=$3 lat
  step "varnel_gui at $rate rows/s: ${warmup_s} s warm-up, ${window_s} s measured" >&2
  start_run "$rate"
  cpu_over_window "$cpu_name"
  # Rows of the last second may still be on their way: they are left out.
  lat=$(latency_ms "$WINDOW_T0" "$((WINDOW_T1 - 1000000000))") ||
    die "no row could be matched to a depth-update"
  read -r p50 p99 rows <<<"$lat"
  echo "latency over $rows rows" >&2
  printf 'row_to_event_ms_p50%s %s ms\nrow_to_event_ms_p99%s %s ms\n' \
    "$lat_suffix" "$p50" "$lat_suffix" "$p99"
  stop_run
}

# ---- Floor: the bare web view at ten events a second ----
# Measured as measure() measures the viewer.
measure_floor() {
  step "bare web view at 10 events/s: ${warmup_s} s warm-up, ${window_s} s measured" >&2
  "$floor" events >"$work/floor.out" 2>"$work/floor.err" &
  GUI_PID=$!
  for _ in $(seq 1 600); do
    grep -q '^loaded$' "$work/floor.out" && break
    kill -0 "$GUI_PID" 2>/dev/null || die "varnel_webview_floor ended: $(tail -5 "$work/floor.err")"
    sleep 0.1
  done
  grep -q '^loaded$' "$work/floor.out" || die "varnel_webview_floor loaded no page within 60 s"
  cpu_over_window cpu_floor_pct_10hz
  stop_run
}
# ---- end of floor ----

# ---- A pane shown against hidden: the heatmap, the volume profile ----
# The same CPU measure at 1,000 depth rows and 20 trades a second, the pane hidden, then shown from
# start-up by its switch; the ratio compares the two runs of this script.
# Usage: measure_shown_vs_hidden <pane's name in the figures> <viewer's switch>
measure_shown_vs_hidden() {
  local pane=$1 switch=$2 off on
  SIM_ARGS=(--trade-rate 20)
  step "varnel_gui at 1000 rows/s and 20 trades/s, $pane hidden" >&2
  start_run 1000
  off=$(cpu_over_window "cpu_pct_${pane}_off")
  stop_run
  step "varnel_gui at 1000 rows/s and 20 trades/s, $pane shown ($switch)" >&2
  GUI_ARGS=("$switch")
  start_run 1000
  on=$(cpu_over_window "cpu_pct_${pane}_on")
  stop_run
  SIM_ARGS=()
  GUI_ARGS=()
  printf '%s\n%s\n' "$off" "$on"
}
# ---- end of panes ----

ensure_display
# The viewer prints no help (an unknown switch starts it with the defaults): its binary is asked.
heatmap_known=0
grep -aq -- '--heatmap' "$gui" && heatmap_known=1
profile_known=0
grep -aq -- '--profile' "$gui" && profile_known=1
runs=$work/runs
for round in 1 2 3; do
  step "Round $round of 3" >&2
  : >"$runs.now"
  if wanted 1k; then measure 1000 cpu_pct_at_1k_rows_per_s _at_1k >>"$runs.now"; fi
  if wanted floor; then measure_floor >>"$runs.now"; fi
  if wanted 50k; then measure 50000 cpu_pct_at_50k_rows_per_s "" >>"$runs.now"; fi
  if wanted heatmap && [ "$heatmap_known" = 1 ]; then measure_shown_vs_hidden heatmap --heatmap >>"$runs.now"; fi
  if wanted profile && [ "$profile_known" = 1 ]; then measure_shown_vs_hidden profile --profile >>"$runs.now"; fi
  sed "s/^/round $round: /" "$runs.now" >&2
  cat "$runs.now" >>"$runs"
done

# "<name> <median> <unit>" of the three rounds' figures of that name.
median_line() {
  awk -v n="$1" '$1 == n { print $2, $3 }' "$runs" | sort -n |
    awk -v n="$1" '{ v[NR] = $1; u = $2 } END { if (NR) printf "%s %s %s\n", n, v[int((NR + 1) / 2)], u }'
}
figure() { median_line "$1" | awk '{ print $2 }'; }
for name in cpu_pct_at_1k_rows_per_s row_to_event_ms_p50_at_1k row_to_event_ms_p99_at_1k \
  cpu_floor_pct_10hz cpu_pct_at_50k_rows_per_s row_to_event_ms_p50 row_to_event_ms_p99 \
  cpu_pct_heatmap_off cpu_pct_heatmap_on cpu_pct_profile_off cpu_pct_profile_on; do
  median_line "$name"
done
ratio_line() {  # <name> <numerator figure> <denominator figure>
  local a b
  a=$(figure "$2")
  b=$(figure "$3")
  [ -n "$a" ] && [ -n "$b" ] && awk -v a="$a" -v b="$b" -v n="$1" 'BEGIN { printf "%s %.2f x\n", n, a / b }'
  return 0
}
ratio_line cpu_vs_floor_at_1k cpu_pct_at_1k_rows_per_s cpu_floor_pct_10hz
ratio_line cpu_vs_floor_at_50k cpu_pct_at_50k_rows_per_s cpu_floor_pct_10hz
if [ "$heatmap_known" = 1 ] || ! wanted heatmap; then
  ratio_line cpu_pct_heatmap_vs_off cpu_pct_heatmap_on cpu_pct_heatmap_off
else
  echo "note: cpu_pct_heatmap_vs_off needs a varnel_gui that knows --heatmap"
fi
if [ "$profile_known" = 1 ] || ! wanted profile; then
  ratio_line cpu_pct_profile_vs_off cpu_pct_profile_on cpu_pct_profile_off
else
  echo "note: cpu_pct_profile_vs_off needs a varnel_gui that knows --profile"
fi

if [ "$soak" = 1 ]; then
  step "varnel_gui at 50000 rows/s for $((soak_s / 60)) minutes (RSS of the process tree)" >&2
  start_run 50000
  sleep "$warmup_s"
  u0=$(tree_usage "$GUI_PID") || die "varnel_gui ended during the warm-up"
  GUI_TREE=$(tr , ' ' <<<"${u0%% *}")
  sleep "$soak_s"
  u1=$(tree_usage "$GUI_PID") || die "varnel_gui ended during the soak"
  GUI_TREE=$(tr , ' ' <<<"${u1%% *}")
  awk -v a="${u0##* }" -v b="${u1##* }" \
    'BEGIN { printf "rss_growth_mb_10min_50k %.1f MB\n", (b - a) / 1024 }'
  stop_run
else
  echo "note: rss_growth_mb_10min_50k needs ten minutes; run scripts/bench.sh --soak for it"
fi
