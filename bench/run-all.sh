#!/usr/bin/env bash
# Runs every benchmark program of a build folder, each with its reference as the program has it,
# and prints one table of their summary lines (see BenchReport.h). Builds nothing.
#
#   bench/run-all.sh <build folder> [name filter (grep -E)] [-- arguments for every program]
#
# The ratio is ours' time over the reference's time: below 1 we are faster. A program that prints
# no summary line gets a row with the last line it printed. Each program's full output is kept in
# <build folder>/bench-logs/<program>.log. Load is the 1-minute load average before/after: the
# program's own figures when its summary line has them, else those taken around the program.
set -uo pipefail

if [[ $# -lt 1 || ! -d $1 ]]; then
  echo "usage: $0 <build folder> [name filter] [-- benchmark arguments]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
filter=.
if [[ $# -gt 0 && $1 != -- ]]; then
  filter=$1
  shift
fi
[[ $# -gt 0 && $1 == -- ]] && shift
args=("$@")

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The browser's sandbox refuses to start as root.
if [[ $EUID -eq 0 && -z ${QTWEBENGINE_CHROMIUM_FLAGS:-} ]]; then
  export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu"
fi

mapfile -t programs < <(find "$build/bench" -type f -name '*Bench' -perm -u+x 2>/dev/null | sort |
  grep -E -- "$filter")
if [[ ${#programs[@]} -eq 0 ]]; then
  echo "no benchmark programs under $build/bench (configure with -DORDAVINE_BUILD_BENCH=ON and build them)" >&2
  exit 1
fi

logs=$build/bench-logs
mkdir -p "$logs"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
load() { cut -d' ' -f1 /proc/loadavg; }

failed=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  log=$logs/$name.log
  before=$(load)
  echo "== $name (load $before)" >&2
  start=$(date +%s.%N)
  "$program" "${args[@]}" >"$log" 2>&1
  status=$?
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  after=$(load)
  # A colour code of the console output may stand before the tag.
  if grep -q 'BENCH-SUMMARY' "$log"; then
    grep -o 'BENCH-SUMMARY.*' "$log" | awk -F'\t' -v status="$status" '
      { delete f
        for (i = 2; i <= NF; ++i) { k = substr($i, 1, index($i, "=") - 1); f[k] = substr($i, index($i, "=") + 1) }
        split(f["threads"], t, "/"); split(f["load"], l, "/")
        printf "%s\t%s\t%s %s\t%s %s (%s)\t%s\t%s\t%s\t%s\t%s\t%s\n", f["bench"], f["row"], f["ours"], f["unit"],
          f["reference"], f["unit"], f["reference_name"], f["ratio"], t[1], t[2], l[1], l[2],
          status == 0 ? "" : "exit " status }' >>"$rows"
  else
    last=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -v '^[[:space:]]*$' | tail -n 1 | cut -c1-100)
    printf '%s\t-\t-\t-\t-\t-\t-\t%s\t%s\t%s\n' "$name" "$before" "$after" \
      "$([[ $status -eq 0 ]] || echo "exit $status; ")no summary line; last: $last" >>"$rows"
  fi
  [[ $status -eq 0 ]] || failed=1
  printf '   %.0f s, exit %d, log %s\n' "$seconds" "$status" "$log" >&2
done

echo
echo "ratio = ours' time / the reference's time (below 1: we are faster); load = 1-minute load average"
{
  printf 'bench\trow\tours\treference\tratio\tthreads ours\tthreads ref\tload before\tload after\tnote\n'
  cat "$rows"
} | awk -F'\t' '
  { for (i = 1; i <= NF; ++i) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } n = NR; if (NF > m) m = NF }
  END { for (r = 1; r <= n; ++r) { line = ""
          for (i = 1; i <= m; ++i) line = line sprintf(i < m ? "%-" w[i] "s  " : "%s", cell[r, i])
          sub(/ +$/, "", line); print line } }'
exit $failed
