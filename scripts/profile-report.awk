# scripts/profile.sh: perf script samples (-F pid,tid,ip,sym,dso with call chains), for each
# process: by category, by library and by function (the leaf frame's), as `perf report
# --no-children --sort dso` and `--sort dso,sym` would show them (perf 6.1's own --pid filter drops
# whole libraries from those tables, so they are counted here). The second input holds "<pid>
# <name>" for each process to report, in that order. By category, a sample in user space counts for
# the library of its leaf frame; one in the kernel counts as a page fault (with the user-space
# library whose access faulted), a system call (with the call) or the rest (interrupts,
# scheduling). Variables: hz (sampling frequency), secs (seconds recorded), top (functions shown).

function base(dso) { sub(/^.*\//, "", dso); return dso }

function group(dso, b) {
  b = base(dso)
  if (b == "varnel_gui" || b == "varnel_webview_floor") return "program's own code"
  if (b ~ /^libwebkit2gtk/) return "WebKit library"
  if (b ~ /^libjavascriptcoregtk/ || b ~ /^perf-[0-9]+\.map$/ || b ~ /^jitted-/ || b == "[unknown]" || b == "")
    return "JavaScriptCore (library, JIT code)"
  if (b ~ /^(libcairo|libpixman|libharfbuzz|libfreetype|libfontconfig|libpng|libepoxy|libgallium|swrast|libLLVM|libEGL|libGL|libgbm|libdrm|libglapi)/)
    return "drawing (cairo, pixman, fonts, Mesa)"
  if (b ~ /^(libgtk|libgdk|libglib|libgobject|libgio|libgmodule|libpango|libatk|libatspi)/) return "GTK, GDK, GLib, Pango"
  if (b ~ /^(libX|libxcb|libxshm)/ || b == "Xvfb") return "X11 (client libraries; Xvfb itself)"
  if (b ~ /^(libc\.|libc-|libstdc\+\+|libm\.|ld-linux|libpthread|libgcc)/) return "C and C++ runtime"
  if (b == "[kernel.kallsyms]" || b == "[vdso]") return "kernel"
  return "other: " b
}

function flush(   k, cat) {
  if (nframes == 0) return
  if (leaf_dso == "[kernel.kallsyms]") {
    if (faulted) { cat = "kernel: page faults"; faulter[pid, group(user_dso)]++ }
    else if (syscall != "") { cat = "kernel: system calls"; calls[pid, syscall]++ }
    else cat = "kernel: other (interrupts, scheduling)"
  } else {
    cat = group(leaf_dso)
  }
  count[pid, cat]++
  total[pid]++
  by_dso[pid, base(leaf_dso)]++
  by_sym[pid, base(leaf_dso) "  " leaf_sym]++
  cats[cat] = 1
  nframes = 0
}

FILENAME == ARGV[1] {  # the perf script output
  if ($0 ~ /^[ \t]*[0-9]+\/[0-9]+/) {
    flush()
    split($1, ids, "/"); pid = ids[1]
    nframes = 0; faulted = 0; syscall = ""; user_dso = ""; leaf_dso = ""
    next
  }
  if ($0 ~ /^[ \t]+[0-9a-f]+ /) {
    dso = $NF; gsub(/^\(|\)$/, "", dso)
    sym = $2; sub(/\+0x[0-9a-f]+$/, "", sym)
    if (nframes == 0) {
      leaf_dso = dso
      leaf_sym = $0; sub(/^[ \t]+[0-9a-f]+ /, "", leaf_sym); sub(/ \([^(]*\)$/, "", leaf_sym)
      sub(/\+0x[0-9a-f]+$/, "", leaf_sym)
      if (leaf_sym == "[unknown]") leaf_sym = "0x" $1
    }
    nframes++
    if (dso == "[kernel.kallsyms]") {
      if (sym ~ /exc_page_fault/) faulted = 1
      if (syscall == "" && sym ~ /^__(x64|ia32|se)_sys_/) { syscall = sym; sub(/^__(x64|ia32|se)_sys_/, "", syscall) }
    } else if (user_dso == "") {
      user_dso = dso
    }
    next
  }
  flush()
  next
}

{ order[++nprocs] = $1; pname[$1] = $2 }

END {
  flush()
  for (i = 1; i <= nprocs; i++) {
    p = order[i]
    if (!(p in total)) { printf "-- pid %s (%s): no samples\n", p, pname[p]; continue }
    printf "-- pid %s (%s): %d samples, %.1f %% of one core\n", p, pname[p], total[p], 100 * total[p] / hz / secs
    for (cat in cats) if ((p, cat) in count)
      printf "  %5.1f %%  %5.1f %% core  %s\n", 100 * count[p, cat] / total[p], 100 * count[p, cat] / hz / secs, cat | "sort -rn"
    close("sort -rn")
    line = ""
    for (k in faulter) { split(k, f, SUBSEP); if (f[1] == p) line = line sprintf("%s %.1f %%; ", f[2], 100 * faulter[k] / total[p]) }
    if (line != "") print "     page faults raised from: " line
    line = ""
    for (k in calls) { split(k, f, SUBSEP); if (f[1] == p && calls[k] / total[p] >= 0.005) line = line sprintf("%s %.1f %%; ", f[2], 100 * calls[k] / total[p]) }
    if (line != "") print "     system calls (at least 0.5 %): " line
    print "   by library:"
    for (k in by_dso) { split(k, f, SUBSEP); if (f[1] == p && by_dso[k] / total[p] >= 0.005)
      printf "  %5.1f %%  %s\n", 100 * by_dso[k] / total[p], f[2] | "sort -rn" }
    close("sort -rn")
    print "   by function (top " top "):"
    for (k in by_sym) { split(k, f, SUBSEP); if (f[1] == p)
      printf "  %5.1f %%  %s\n", 100 * by_sym[k] / total[p], f[2] | "sort -rn | head -" top }
    close("sort -rn | head -" top)
  }
}
