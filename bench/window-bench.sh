#!/usr/bin/env bash
# The File Status table over 1,000,000 stored files, from a cold start: each
# run is a fresh process on a fresh copy of a database that was never shown
# (none of the table's sort indexes made yet), with the page cache dropped
# before it where that is allowed (root).
#
#   bench/window-bench.sh [RUNS]      (default 3; figures are medians)
#
#   first rows     setStore to the first rows painted (target < 1 s)
#   complete       setStore to all rows and the counts shown, the sort's
#                  indexes made on a worker thread meanwhile
#   reopen         the same database again, indexes in place, cold cache
#   in place       for comparison: a fresh copy whose indexes are made before
#                  the first rows, on the window's thread (the former way)
# Then one warm run of every benchmark of bench_statustable on the last copy
# (filters, sorts, searches, selection, scrolling, memory; targets: < 300 ms,
# < 50 ms, < 300 MB).
#
# The database is made once under $BENCH_DIR (default /tmp/veska-bench);
# BUILD_DIR (default build-bench) is configured as a Release build with the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-3}
bench_dir=${BENCH_DIR:-/tmp/veska-bench}
build_dir=${BUILD_DIR:-build-bench}
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKA_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" --target bench_statustable >/dev/null
bench=$build_dir/bench/bench_statustable
export QT_QPA_PLATFORM=offscreen

mkdir -p "$bench_dir"
pristine=$bench_dir/window-1m.db
if [ ! -f "$pristine.complete" ]; then
    rm -f "$pristine"
    echo "making $pristine (about a minute)"
    "$bench" --make-database "$pristine"
    touch "$pristine.complete"
fi
copy=$bench_dir/window-run.db

drop_cache() {
    sync
    if [ -w /proc/sys/vm/drop_caches ]; then
        echo 3 >/proc/sys/vm/drop_caches
        return 0
    fi
    return 1
}
cache_note="page cache dropped before each run"
drop_cache || cache_note="page cache NOT dropped (not root): warm-cache figures"

# One benchmark in a fresh process; prints its real time in ms, then complete_ms if any.
run_one() {
    local filter=$1 out
    out=$(VESKA_BENCH_DB=$copy "$bench" --benchmark_filter="$filter" --benchmark_format=json 2>/dev/null)
    python3 -c '
import json, sys
b = json.loads(sys.stdin.read())["benchmarks"][0]
print("%.0f %.0f %.0f" % (b["real_time"], b.get("complete_ms", -1), b.get("peak_rss_MiB", -1)))' <<<"$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

first=() complete=() reopen=() peak=() inplace=()
for ((i = 1; i <= runs; i++)); do
    rm -f "$copy" "$copy-journal" "$copy-wal" "$copy-shm"
    cp "$pristine" "$copy"
    drop_cache || true
    read -r ms done_ms rss < <(run_one '^BM_FirstRowsOfNewDatabase')
    first+=("$ms") complete+=("$done_ms") peak+=("$rss")
    drop_cache || true
    read -r ms _ _ < <(run_one '^BM_FirstRowsOfNewDatabase')
    reopen+=("$ms")
    rm -f "$copy"
    cp "$pristine" "$copy"
    drop_cache || true
    read -r ms _ _ < <(VESKA_BENCH_INDEX_IN_PLACE=1 run_one '^BM_FirstRowsOfNewDatabase')
    inplace+=("$ms")
    echo "run $i: first rows ${first[-1]} ms, complete ${complete[-1]} ms, peak ${peak[-1]} MiB;" \
        "reopened: first rows ${reopen[-1]} ms; indexes made in place: first rows ${inplace[-1]} ms"
done
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v >= 0 && v < t) ? "ok" : "MISSED" }'; }
m_first=$(printf '%s\n' "${first[@]}" | median)
m_complete=$(printf '%s\n' "${complete[@]}" | median)
m_reopen=$(printf '%s\n' "${reopen[@]}" | median)
m_peak=$(printf '%s\n' "${peak[@]}" | median)
m_inplace=$(printf '%s\n' "${inplace[@]}" | median)
echo "cold start, 1,000,000 files, $cache_note, median of $runs:"
echo "  first rows, never shown before  $m_first ms   (target < 1000 ms: $(verdict "$m_first" 1000))"
echo "  all rows and counts             $m_complete ms"
echo "  first rows, indexes in place    $m_reopen ms   (target < 1000 ms: $(verdict "$m_reopen" 1000))"
echo "  peak resident memory            $m_peak MiB   (target < 300 MiB: $(verdict "$m_peak" 300))"
echo "  indexes made before the rows    $m_inplace ms   (the former way, for comparison)"
echo
echo "warm run of every benchmark on the indexed copy:"
VESKA_BENCH_DB=$copy "$bench" 2>/dev/null
