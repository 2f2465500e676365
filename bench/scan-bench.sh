#!/usr/bin/env bash
# Scan speed side by side with sha1sum and hashdeep, warm cache, median of N runs.
#
#   bench/scan-bench.sh [RUNS]        (default 5)
#
# Trees: (a) a generated tree of 50,000 files of mixed sizes (about 1 GB,
# deterministic, made once under $BENCH_DIR), and (b) /usr/share.
# For each tree: veska-cli scan into a fresh database (baseline), the same scan
# again (rescan), sha1sum and hashdeep -c sha1 -r over the same files. Prints
# wall time, files/s, MB/s, peak RSS and the ratio of each to sha1sum.
# Then bench_identical: N empty files and N copies of one file against N distinct
# files (first scan, rescans, all files moved), the median of RUNS runs and the
# ratio of each to the distinct files. IDENTICAL_FILTER (a regex over the case
# names) narrows it: all files moved takes about a minute per run at 20,000.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-5}
bench_dir=${BENCH_DIR:-/tmp/veska-bench}

./scripts/install-deps.sh
if ! command -v hashdeep >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hashdeep >/dev/null
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKA_BUILD_TESTS=OFF -DVESKA_BUILD_GUI=OFF \
    -DVESKA_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
cli=$root/build-bench/src/cli/veska-cli

mkdir -p "$bench_dir"
tree=$bench_dir/tree
if [ ! -f "$tree/.complete" ]; then
    echo "Generating $tree (50,000 files, about 1 GB)..."
    rm -rf "$tree"
    python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20261215)
sizes = [0, 200, 1500, 4096, 9000, 30000, 70000, 150000]
weights = [1, 20, 20, 20, 15, 12, 8, 4]
block = bytes(rng.getrandbits(8) for _ in range(1 << 16))
for d in range(250):
    path = os.path.join(root, "d%03d" % (d // 10), "s%02d" % (d % 10))
    os.makedirs(path, exist_ok=True)
    for f in range(200):
        size = rng.choices(sizes, weights)[0]
        seed = rng.getrandbits(32).to_bytes(4, "little")
        data = (seed + block) * (size // len(block) + 1)
        with open(os.path.join(path, "f%03d.dat" % f), "wb") as out:
            out.write(data[:size])
open(os.path.join(root, ".complete"), "w").close()
PY
fi

# Runs "$@" $runs times; prints "median_seconds peak_rss_kb".
measure() {
    local times=() rss=0 line t m out=$bench_dir/time.out
    for _ in $(seq "$runs"); do
        if [ -n "${BEFORE:-}" ]; then eval "$BEFORE"; fi
        /usr/bin/time -o "$out" -f '%e %M' "$@" >/dev/null 2>&1 || true
        line=$(tail -n 1 "$out")
        t=${line% *}; m=${line#* }
        times+=("$t"); [ "$m" -gt "$rss" ] && rss=$m
    done
    printf '%s\n' "${times[@]}" | sort -n | awk -v r="$rss" '{a[NR]=$1} END {print a[int((NR+1)/2)], r}'
}

report() {
    local name=$1 files=$2 mb=$3 seconds=$4 rss=$5 base=$6
    awk -v n="$name" -v f="$files" -v mb="$mb" -v s="$seconds" -v r="$rss" -v b="$base" 'BEGIN {
        if (s <= 0) s = 0.001;
        printf "  %-22s %8.2f s %10.0f files/s %8.1f MB/s %8.1f MB RSS %6.2fx sha1sum\n", n, s, f / s, mb / s, r / 1024, s / b }'
}

bench_tree() {
    local label=$1 dir=$2
    local list=$bench_dir/files.list
    find "$dir" -type f -not -name '.*' -not -path '*/.*' -readable -print0 > "$list" 2>/dev/null || true
    local files mb
    files=$(tr -cd '\0' < "$list" | wc -c)
    mb=$(find "$dir" -type f -not -name '.*' -not -path '*/.*' -readable -printf '%s\n' 2>/dev/null |
        awk '{s += $1} END {printf "%.1f", s / 1e6}')
    echo "== $label: $dir ($files files, $mb MB)"
    xargs -0 -r cat < "$list" > /dev/null 2>&1 || true   # warm the cache

    local db=$bench_dir/bench.db
    read -r sha_s sha_rss < <(measure sh -c "xargs -0 -r sha1sum < '$list'")
    read -r base_s base_rss < <(BEFORE="rm -f '$db'" measure "$cli" scan --db "$db" "$dir")
    rm -f "$db"; "$cli" scan --db "$db" "$dir" >/dev/null 2>&1 || true
    read -r re_s re_rss < <(measure "$cli" scan --db "$db" "$dir")
    read -r hd_s hd_rss < <(measure hashdeep -c sha1 -r "$dir")

    report "sha1sum" "$files" "$mb" "$sha_s" "$sha_rss" "$sha_s"
    report "veska-cli baseline" "$files" "$mb" "$base_s" "$base_rss" "$sha_s"
    report "veska-cli rescan" "$files" "$mb" "$re_s" "$re_rss" "$sha_s"
    report "hashdeep -c sha1 -r" "$files" "$mb" "$hd_s" "$hd_rss" "$sha_s"
}

echo "veska scan benchmark: median of $runs warm runs on $(nproc) cores"
bench_tree "generated" "$tree"
bench_tree "system" /usr/share

identical_json=$bench_dir/identical.json
echo "== identical files: bench_identical, median of $runs interleaved runs"
"$root/build-bench/bench/bench_identical" --benchmark_filter="${IDENTICAL_FILTER:-.}" \
    --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true --benchmark_format=json \
    >"$identical_json"
python3 - "$identical_json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
# The median where there are repetitions, else the one run.
aggregated = any(r.get("aggregate_name") == "median" for r in runs)
seconds = {}
for r in runs:
    if r.get("error_occurred"):
        print("  %s: %s" % (r["run_name"], r.get("error_message", "failed")))
        continue
    if aggregated and r.get("aggregate_name") != "median":
        continue
    _, situation, content, files = r["run_name"].split("/")[:4]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[r["time_unit"]]
    seconds[(situation, int(files), content)] = r["real_time"] * scale
order = ["baseline", "rescan", "steady", "moved"]
for situation, files in sorted({(s, n) for s, n, _ in seconds}, key=lambda k: (k[1], order.index(k[0]))):
    base = seconds.get((situation, files, "distinct"))
    for content in ("distinct", "empty", "copies"):
        s = seconds.get((situation, files, content))
        if s is None:
            continue
        ratio = "%6.2fx distinct" % (s / base) if base else ""
        print("  %-9s %6d %-9s %9.3f s %9.1f us/file  %s" % (situation, files, content, s, s / files * 1e6, ratio))
PY
