#!/usr/bin/env bash
# Where the viewer's CPU goes. Starts a private Xvfb, the simulator (1,000 depth rows and 20 prints
# a second by default) and the Release viewer on AAPL, lets it settle, then samples every process
# of the viewer's tree and the X server with perf for --seconds and prints:
#   1. CPU by process and by thread, per cent of one core, from /proc over the recorded seconds
#      (the viewer's tree, Xvfb, and the simulator apart); the back end's own threads are the UI
#      process's threads named like the program other than its main (GTK) thread;
#   2. for each process, its samples by category: the program's own code, WebKit, JavaScriptCore
#      (its library and JIT code), drawing (cairo, pixman, fonts, Mesa), GTK/GLib, X11, the C and
#      C++ runtimes, and the kernel split into page faults (with the library that raised them),
#      system calls (with the calls) and the rest (interrupts, scheduling);
#   3. for each process, its samples by library and by function, as `perf report --no-children
#      --sort dso` and `--sort dso,sym` count them. Debian's WebKit has no symbols for its internal
#      functions and its debug symbol packages cannot be installed here, so most WebKit rows read
#      as an address (perf report -i cpu.data --sort dso,sym,... browses the whole recording).
# With --faults, a second window of the same length records every page fault with its call chain
# (perf record -e page-faults) and counts the system calls of the UI and web processes (strace -c
# -f): which code maps, unmaps and touches fresh memory, and how often.
# With --timeline (the viewer only), a further window records the page's timeline through WebKit's
# remote inspector (CORVANE_INSPECTOR=1, WEBKIT_INSPECTOR_HTTP_SERVER on 127.0.0.1, read by
# scripts/profile-timeline.mjs with Node 20.10 or later): style recalculations, layouts, paints
# and script evaluations a second, the rectangles painted with their area, the layout roots and the
# page's functions that invalidated style or layout.
#
# Usage: scripts/profile.sh [--build DIR] [--seconds N] [--settle N] [--rate N] [--trade-rate N]
#                           [--heatmap] [--floor] [--faults] [--timeline] [--env NAME=VALUE]...
#                           [--out DIR]
#   --build DIR   Release build with varnel_gui, varnel_gateway_sim and varnel_webview_floor
#                 (default build-bench, scripts/bench.sh's; configured and built when missing)
#   --heatmap     the viewer with the heatmap pane shown
#   --floor       the bare web view of bench/floor at ten events a second instead of the viewer
#   --env N=V     set in the measured program's environment, e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1
#   --out DIR     keep perf.data files and report.txt there (default: a new directory in /tmp)
# perf samples the cpu-clock software event, which works where there are no hardware counters
# (a virtual machine); run as root, or with kernel.perf_event_paranoid at 1 or lower.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

build="build-bench"
seconds=15
settle=5
rate=1000
trade_rate=20
heatmap=0
target=viewer
faults=0
timeline=0
out=""
envs=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --settle) settle=$2; shift ;;
    --rate) rate=$2; shift ;;
    --trade-rate) trade_rate=$2; shift ;;
    --heatmap) heatmap=1 ;;
    --floor) target=floor ;;
    --faults) faults=1 ;;
    --timeline) timeline=1 ;;
    --env) envs+=("$2"); shift ;;
    --out) out=$2; shift ;;
    *) die "unknown argument: $1 (see the top of scripts/profile.sh)" ;;
  esac
  shift
done
[ -n "$out" ] || out=$(mktemp -d /tmp/varnel-profile.XXXXXX)
mkdir -p "$out"
out=$(cd "$out" && pwd)

gui=$build/varnel-gui/varnel_gui
sim=$build/tools/gateway-sim/varnel_gateway_sim
floor=$build/bench/floor/varnel_webview_floor

step "Checking the tools"
need=()
command -v perf >/dev/null 2>&1 || need+=(linux-perf)
command -v strace >/dev/null 2>&1 || need+=(strace)
if [ ${#need[@]} -gt 0 ]; then
  if ! { apt-get update -q >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null; }; then
    die "could not install ${need[*]}"
  fi
fi
perf record -e cpu-clock -o /dev/null -- true >/dev/null 2>&1 ||
  die "perf cannot sample here (kernel.perf_event_paranoid is $(cat /proc/sys/kernel/perf_event_paranoid))"
if { [ "$target" = viewer ] && { [ ! -x "$gui" ] || [ ! -x "$sim" ]; }; } ||
  { [ "$target" = floor ] && [ ! -x "$floor" ]; }; then
  step "Building in $build/ (Release)"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || die "configure failed"
  cmake --build "$build" --target varnel_gui varnel_gateway_sim varnel_webview_floor -j "$(nproc)" ||
    die "build failed"
fi

SIM_PID=""
APP_PID=""
stop_all() {
  local p
  # the WebKit processes leave with their parent; any that linger are ended by pid
  if [ -n "$APP_PID" ]; then
    for p in $(tree_pids "$APP_PID"); do [ "$p" = "$APP_PID" ] || kill "$p" 2>/dev/null || true; done
    kill "$APP_PID" 2>/dev/null && { wait "$APP_PID" 2>/dev/null || true; }
  fi
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && { wait "$SIM_PID" 2>/dev/null || true; }
  APP_PID="" SIM_PID=""
  stop_display
  return 0
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# A process and its descendants, one pid a line.
tree_pids() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v root="$1" '
    { pid = $1; rest = $0; sub(/^.*\) /, "", rest); split(rest, f, " "); parent[pid] = f[2] }
    END {
      inside[root] = 1
      do { grew = 0
           for (p in parent) if (!(p in inside) && (parent[p] in inside)) { inside[p] = 1; grew = 1 }
      } while (grew)
      for (p in inside) if (p in parent) print p
    }'
}

# "<pid> <tid> <ticks> <comm>" for every thread of the given pids (ticks: utime + stime).
thread_ticks() {
  local p t
  for p in "$@"; do
    for t in /proc/"$p"/task/[0-9]*; do
      [ -r "$t/stat" ] || continue
      { cat "$t/stat" 2>/dev/null || true; } | awk -v pid="$p" '
        { tid = $1; comm = $0; sub(/^[^(]*\(/, "", comm); sub(/\) .*$/, "", comm)
          rest = $0; sub(/^.*\) /, "", rest); split(rest, f, " ")
          gsub(/ /, "_", comm); print pid, tid, f[12] + f[13], comm }'
    done
  done
}

step "Starting a private X display"
unset DISPLAY
ensure_display
echo "display $DISPLAY (Xvfb pid $XVFB_PID)"

app_env=(NO_COLOR=1 ${envs[@]+"${envs[@]}"})
if [ "$timeline" = 1 ]; then
  [ "$target" = viewer ] || die "--timeline needs the viewer (the bare web view has no inspector)"
  node --experimental-websocket -e 'process.exit(typeof WebSocket === "function" ? 0 : 1)' 2>/dev/null ||
    die "--timeline needs Node 20.10 or later (node --experimental-websocket)"
  inspector_port=""
  for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 40000))
    ss -Hltn "sport = :$candidate" 2>/dev/null | grep -q . || { inspector_port=$candidate; break; }
  done
  [ -n "$inspector_port" ] || die "no free port for the inspector"
  app_env+=(CORVANE_INSPECTOR=1 "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:$inspector_port")
fi
if [ "$target" = viewer ]; then
  step "Starting the simulator ($rate depth rows, $trade_rate prints a second) and the viewer on AAPL"
  "$sim" --port 0 --seed 7 --rate "$rate" --trade-rate "$trade_rate" >"$out/sim.out" 2>"$out/sim.err" &
  SIM_PID=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out/sim.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || die "the simulator did not report its port: $(cat "$out/sim.err")"
  gui_args=(--host 127.0.0.1 --port "$port")
  [ "$heatmap" = 1 ] && gui_args+=(--heatmap)
  env "${app_env[@]}" CORVANE_PUBLISH_LOG="$out/publish.log" "$gui" "${gui_args[@]}" AAPL \
    >"$out/app.log" 2>&1 &
  APP_PID=$!
  ready() { [ -s "$out/publish.log" ]; }
else
  step "Starting the bare web view at ten events a second"
  env "${app_env[@]}" "$floor" events >"$out/app.log" 2>&1 &
  APP_PID=$!
  ready() { grep -q '^loaded$' "$out/app.log"; }
fi
for _ in $(seq 1 600); do
  ready && break
  kill -0 "$APP_PID" 2>/dev/null || die "the measured program ended: $(tail -5 "$out/app.log")"
  sleep 0.1
done
ready || die "the measured program showed nothing within 60 s: $(tail -5 "$out/app.log")"
echo "settling for $settle s"
sleep "$settle"

mapfile -t tree < <(tree_pids "$APP_PID")
measured=("${tree[@]}" "$XVFB_PID")
[ -n "$SIM_PID" ] && measured+=("$SIM_PID")
pid_list=$(IFS=,; echo "${tree[*]},$XVFB_PID")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

step "Recording $seconds s: perf record -g on pids $pid_list"
thread_ticks "${measured[@]}" >"$out/ticks0"
t0=$(date +%s%N)
perf record -e cpu-clock -F 999 -g -p "$pid_list" -o "$out/cpu.data" -- sleep "$seconds" \
  >"$out/perf-record.log" 2>&1 || die "perf record failed: $(tail -3 "$out/perf-record.log")"
t1=$(date +%s%N)
thread_ticks "${measured[@]}" >"$out/ticks1"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

if [ "$faults" = 1 ]; then
  webproc=""
  for p in "${tree[@]}"; do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && webproc=$p
  done
  step "Recording $seconds s more: every page fault (perf record -e page-faults -g) and the system calls (strace -c -f)"
  perf record -e page-faults -c 1 -g -p "$pid_list" -o "$out/faults.data" -- sleep "$seconds" \
    >"$out/perf-faults.log" 2>&1 || die "perf record failed: $(tail -3 "$out/perf-faults.log")"
  for p in "$APP_PID" $webproc; do
    timeout -s INT "$seconds" strace -c -f -p "$p" -o "$out/strace.$p" >/dev/null 2>&1 || true
  done
fi
if [ "$timeline" = 1 ]; then
  step "Recording $seconds s more: the page's timeline through the inspector"
  node --experimental-websocket scripts/profile-timeline.mjs \
    "ws://127.0.0.1:$inspector_port/socket/1/1/WebPage" "$seconds" >"$out/timeline.txt" 2>&1 ||
    echo "the timeline could not be recorded: $(tail -2 "$out/timeline.txt")" >&2
fi
app_pid=$APP_PID
xvfb_pid=$XVFB_PID
sim_pid=$SIM_PID
stop_all

# ---- The report ----
ticks_hz=$(getconf CLK_TCK)
{
  printf 'profile of the %s%s, %s depth rows and %s prints a second, %s s recorded\n' "$target" \
    "$([ "$heatmap" = 1 ] && echo ' with the heatmap shown')" "$rate" "$trade_rate" "$seconds"
  [ ${#envs[@]} -gt 0 ] && printf 'environment: %s\n' "${envs[*]}"
  printf 'load average before %s, after %s (2 cores)\n' "$load_before" "$load_after"

  printf '\n== CPU by process (per cent of one core, from /proc) ==\n'
  # shellcheck disable=SC2016  # awk program
  awk -v hz="$ticks_hz" -v secs="$(((t1 - t0) / 1000000))" -v app="$app_pid" -v xvfb="$xvfb_pid" \
    -v sim="${sim_pid:-none}" '
    FNR == NR { before[$2] = $3; next }
    { used = ($3 - before[$2]) / hz / (secs / 1000) * 100
      proc_pct[$1] += used; if ($1 == $2) name[$1] = $4
      thread[$1 "/" $2] = used; tname[$1 "/" $2] = $4; owner[$1 "/" $2] = $1 }
    END {
      for (p in proc_pct) {
        label = name[p] (p == xvfb ? " (X server)" : p == sim ? " (simulator, not counted)" : "")
        if (p != sim && p != xvfb) tree += proc_pct[p]
        printf "  %6.1f %%  %-40s pid %s\n", proc_pct[p], label, p | "sort -rn"
      }
      close("sort -rn")
      printf "  %6.1f %%  the viewer tree (UI process and its WebKit processes)\n", tree
      printf "  %6.1f %%  the viewer tree and the X server\n", tree + proc_pct[xvfb]
      printf "\n== CPU by thread (per cent of one core; threads above 0.2 %%) ==\n"
      for (k in thread) if (thread[k] >= 0.2 && owner[k] != sim) {
        split(k, ids, "/")
        kind = ""
        if (ids[1] == app && ids[1] == ids[2]) kind = "  [main thread: GTK, shell, bridge]"
        else if (ids[1] == app && tname[k] == name[app]) kind = "  [back end: runtime thread]"
        printf "  %6.1f %%  %-16s %-18s tid %s%s\n", thread[k], name[ids[1]], tname[k], ids[2], kind | "sort -rn"
      }
      close("sort -rn")
      for (k in thread) {
        split(k, ids, "/")
        if (ids[1] == app && ids[1] != ids[2] && tname[k] == name[app]) back += thread[k]
      }
      printf "\n  %6.1f %%  the back end'"'"'s runtime threads together (asio: TWS client, book, publishing)\n", back
    }' "$out/ticks0" "$out/ticks1"

  # perf script: a header line per sample, then its frames leaf first, one a line
  perf script -i "$out/cpu.data" -F pid,tid,ip,sym,dso 2>/dev/null >"$out/cpu.script"
  printf '\n== Samples of each process by category, library and function (per cent of its samples) ==\n'
  awk -v hz=999 -v secs="$seconds" -v top=25 -f scripts/profile-report.awk "$out/cpu.script" \
    /proc/self/fd/3 3< <(for p in "${tree[@]}" "$xvfb_pid"; do
      echo "$p $(awk -v p="$p" '$1 == p && $1 == $2 { print $4 }' "$out/ticks0")"; done)

  if [ "$faults" = 1 ]; then
    printf '\n== Page faults over %s s, by process and by the code that raised them ==\n' "$seconds"
    perf report -i "$out/faults.data" --no-children --sort pid --stdio -g none 2>/dev/null |
      grep -v '^#' | grep -v '^$' | head -10 || true
    perf script -i "$out/faults.data" -F pid,tid,ip,sym,dso 2>/dev/null >"$out/faults.script"
    awk -f scripts/profile-faults.awk "$out/faults.script" | head -40
    for f in "$out"/strace.*; do
      [ -e "$f" ] || continue
      printf '\n== System calls over %s s of pid %s (strace -c -f; top 15) ==\n' "$seconds" "${f##*.}"
      head -17 "$f"
    done
  fi
  if [ "$timeline" = 1 ] && [ -s "$out/timeline.txt" ]; then
    printf '\n== The page'"'"'s timeline over %s s (WebKit'"'"'s inspector; its times read 0 here, so counts and areas) ==\n' "$seconds"
    cat "$out/timeline.txt"
  fi
} | tee "$out/report.txt"
echo
echo "report: $out/report.txt   perf data: $out/cpu.data (perf report -i $out/cpu.data)"
