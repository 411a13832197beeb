# scripts/profile.sh --faults: page faults (perf record -e page-faults -c 1, -F pid,tid,ip,sym,dso)
# counted by process and by the user-space function that touched the page: "<pid> <count>
# <library> <function>", most first. A function named as an address is one of WebKit's own, which
# Debian ships without symbols.

function flush() {
  if (have) n[pid, where]++
  have = 0
}

/^[ \t]*[0-9]+\/[0-9]+/ { flush(); split($1, ids, "/"); pid = ids[1]; where = ""; next }
/^[ \t]+[0-9a-f]+ / {
  dso = $NF; gsub(/^\(|\)$/, "", dso)
  if (dso != "[kernel.kallsyms]" && where == "") {
    sym = $0; sub(/^[ \t]+[0-9a-f]+ /, "", sym); sub(/ \([^(]*\)$/, "", sym); sub(/\+0x[0-9a-f]+$/, "", sym)
    b = dso; sub(/^.*\//, "", b)
    where = b " " sym
    have = 1
  }
  next
}
{ flush() }
END {
  flush()
  for (k in n) { split(k, f, SUBSEP); printf "  %-8s %7d  %s\n", f[1], n[k], f[2] | "sort -k2,2nr" }
}
