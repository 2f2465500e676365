#!/usr/bin/env bash
# veska-cli scan into SQLite and into PostgreSQL, side by side: a baseline of
# $FILES (default 60000) small generated files into an empty store, then a rescan
# (every file Match). Each figure is the median of RUNS runs (default 3).
#
#   bench/pg-bench.sh [RUNS]
#
# The server is a throwaway local cluster (scripts/pg-cluster.sh, over its Unix
# socket) unless VESKA_BENCH_PG_URI names one; each run scans as a host of its
# own, so every baseline starts from an empty host. BUILD_DIR (default
# build-h5) holds an optimised veska-cli; BENCH_DIR (default /tmp/veska-pg-bench)
# the tree, made once. Target: PostgreSQL at most 2x the SQLite time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-3}
files=${FILES:-60000}
build_dir=${BUILD_DIR:-build-h5}
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac
bench_dir=${BENCH_DIR:-/tmp/veska-pg-bench}
cli=$build_dir/src/cli/veska-cli

if [ ! -x "$cli" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" --target veska-cli >/dev/null
fi

tree=$bench_dir/tree-$files
if [ ! -f "$tree/.complete" ]; then
    rm -rf "$tree"
    mkdir -p "$tree"
    python3 - "$tree" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "d%03d" % (i // 500))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d" % i), "wb") as f:
        f.write(os.urandom(64 + (i * 37) % 4000))
PY
    touch "$tree/.complete"
fi

uri=${VESKA_BENCH_PG_URI:-}
cluster=
if [ -z "$uri" ]; then
    cluster=$(mktemp -d)
    chmod 0755 "$cluster"
    trap './scripts/pg-cluster.sh stop "$cluster/pg" >/dev/null 2>&1 || true; rm -rf "$cluster"' EXIT
    uri=$(./scripts/pg-cluster.sh start "$cluster/pg")
fi

# Seconds of one command (exit codes of a scan are results, not failures).
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'
}

work=$(mktemp -d)
sqlite_first=() sqlite_again=() pg_first=() pg_again=()
for run in $(seq 1 "$runs"); do
    db=$work/bench-$run.db
    sqlite_first+=("$(seconds "$cli" scan --db "$db" "$tree")")
    sqlite_again+=("$(seconds "$cli" scan --db "$db" "$tree")")
    host=bench-$$-$run
    pg_first+=("$(seconds "$cli" scan --db "$uri" --host "$host" "$tree")")
    pg_again+=("$(seconds "$cli" scan --db "$uri" --host "$host" "$tree")")
done
rm -rf "$work"

sf=$(printf '%s\n' "${sqlite_first[@]}" | median)
sa=$(printf '%s\n' "${sqlite_again[@]}" | median)
pf=$(printf '%s\n' "${pg_first[@]}" | median)
pa=$(printf '%s\n' "${pg_again[@]}" | median)
verdict() { if [ "$(echo "$2 <= 2 * $1" | bc -l)" = 1 ]; then echo ok; else echo MISSED; fi; }
printf '%-10s %10s %12s %8s %s\n' "$files files" "SQLite s" "PostgreSQL s" "ratio" "target <= 2x"
printf '%-10s %10s %12s %8.2f %s\n' "baseline" "$sf" "$pf" "$(echo "$pf / $sf" | bc -l)" "$(verdict "$sf" "$pf")"
printf '%-10s %10s %12s %8.2f %s\n' "rescan" "$sa" "$pa" "$(echo "$pa / $sa" | bc -l)" "$(verdict "$sa" "$pa")"
