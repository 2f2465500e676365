#!/usr/bin/env bash
# The performance targets of veska-cli in one run, each figure paired with
# sha1sum over the same files, closed by a table of figure, target, measured
# value, ratio and whether it is met:
#
#   bench/run.sh [--small] [--build DIR] [RUNS]
#
#   system    $SYSTEM_TREE (default /usr/share), warm cache: a baseline into a
#             fresh database, a steady rescan (every file Match) and, when this
#             build's `scan --help` names --quick, a quick rescan; the median of
#             RUNS (default 5) paired rounds, with the scan's CPU per file
#             outside hashing (its user+system time less what SHA-1, SHA-256
#             and the kernel's copy take over the tree's bytes, at the rates
#             openssl speed and dd reach on large blocks)
#   small     a baseline and a steady rescan of 200,000 generated small files
#   scale     the per-file cost of a baseline of 100,000 and of 1,000,000
#             generated files (median of up to 3), and the peak RSS at 1,000,000
#   listings  the peak RSS of history, history --json and status of 1,000,000
#             stored files and journal entries (bench/memory-bench.sh)
#   indexes   (only when named in SECTIONS) what each SQLite index and the
#             journal's rows cost a baseline, a first and a steady rescan of
#             100,000 generated files: the same scans into copies of a fresh
#             database that each lack one index or write no journal row; then
#             the B-tree upkeep alone, each table's rows written again in bulk
#             with every index, without each one, and without any
#
# SECTIONS narrows them (e.g. SECTIONS="system small"). veska-cli is taken from
# DIR/src/cli/veska-cli (default ./build), built beforehand. Generated trees are
# kept under $BENCH_DIR (default /tmp/veska-bench, shared with scan-bench.sh):
# a million files take about a minute to make and 4 GB of disk.
#
# --small is the version CI runs (scripts/test.sh): trees of a few thousand
# files in a temporary directory, one run a figure, well under a minute. It
# fails only when a benchmark cannot run (veska-cli failed or reported another
# count of files than the tree holds), never on a ratio; so does the full run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
small=
build_dir=build
runs=5
while [ $# -gt 0 ]; do
    case $1 in
    --small) small=--small ;;
    --build) build_dir=$2; shift ;;
    --help | -h) sed -n '2,34p' "$0"; exit 0 ;;
    -*) echo "bench/run.sh: unknown option $1" >&2; exit 2 ;;
    *) runs=$1 ;;
    esac
    shift
done
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac
cli=$build_dir/src/cli/veska-cli
if [ ! -x "$cli" ]; then
    echo "bench/run.sh: no veska-cli in $build_dir (build it first: cmake --build $build_dir --target veska-cli)" >&2
    exit 2
fi
for tool in python3 sqlite3 openssl bc /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is needed" >&2; exit 2; }
done

bench_dir=()
[ -z "$small" ] && bench_dir=(--bench-dir "${BENCH_DIR:-/tmp/veska-bench}")
exec python3 "$root/bench/lib/targets.py" --cli "$cli" $small --runs "$runs" "${bench_dir[@]}" \
    --system-tree "${SYSTEM_TREE:-/usr/share}" --sections "${SECTIONS:-system small scale listings}"
