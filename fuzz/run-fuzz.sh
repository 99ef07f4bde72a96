#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a given time, a few at a time under nice, with
# its seeds from corpus/<target>/ (read only) and a working corpus in the build folder.
#
#   fuzz/run-fuzz.sh [-b build-folder] [-t seconds] [-j parallel-runs] [-J build-jobs] [target...]
#
# Defaults: build-fuzz beside this folder, 60 seconds, 3 runs at a time, 3 build jobs, every
# target (the *Fuzz.cpp files here). A build folder without a cache is configured with clang.
# Each run's output goes to <build>/fuzz-logs/<target>.log and a crash's input to
# <build>/fuzz-logs/<target>-crash-...; the summary gives executions, coverage (cov and ft),
# corpus size and the outcome. The exit code is 1 when some run failed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build="$source_dir/build-fuzz"
seconds=60
parallel=3
build_jobs=3
while getopts "b:t:j:J:h" option; do
  case "$option" in
    b) build="$(realpath -m "$OPTARG")" ;;
    t) seconds="$OPTARG" ;;
    j) parallel="$OPTARG" ;;
    J) build_jobs="$OPTARG" ;;
    *) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for file in "$here"/*Fuzz.cpp; do targets+=("$(basename "$file" .cpp)"); done
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DORDAVINE_BUILD_FUZZ=ON -DORDAVINE_BUILD_TESTS=OFF
fi
nice cmake --build "$build" -j "$build_jobs" --target "${targets[@]}"

logs="$build/fuzz-logs"
work="$build/fuzz-corpus"
mkdir -p "$logs"

run_one() {
  local target="$1"
  local corpora=("$work/$target")
  mkdir -p "$work/$target"
  [ -d "$here/corpus/$target" ] && corpora+=("$here/corpus/$target")
  QT_QPA_PLATFORM=offscreen nice -n 10 "$build/fuzz/$target" -max_total_time="$seconds" -timeout=60 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$logs/$target-" "${corpora[@]}" \
    >"$logs/$target.log" 2>&1
}

declare -A pids=()
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "running $target for $seconds s"
  run_one "$target" &
  pids[$target]=$!
done

failed=0
printf '%-22s %12s %8s %8s %18s  %s\n' target execs cov ft corpus outcome
for target in "${targets[@]}"; do
  outcome=clean
  wait "${pids[$target]}" || { outcome="FAILED (see $logs/$target.log)"; failed=1; }
  log="$logs/$target.log"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  last="$(grep -E '^#[0-9]+' "$log" | tail -1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corpus="$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")"
  printf '%-22s %12s %8s %8s %18s  %s\n' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}" "$outcome"
done
exit "$failed"
