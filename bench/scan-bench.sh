#!/usr/bin/env bash
# Speed, memory and stop latency of veska-cli scan and status, side by side with
# sha1sum (serial, over the same list of files) and hashdeep -c sha1, in one run.
#
#   bench/scan-bench.sh [RUNS]        (default 3; every figure is the median of RUNS runs)
#
# Sections, in this order (SECTIONS narrows them, e.g. SECTIONS="warm status"):
#   warm       $SYSTEM_TREE (default /usr/share), warm cache: baseline into a fresh
#              database, first rescan, steady rescan (every file already Match)
#   small      $SMALL_FILES (default 500000) generated files of 64 B - 4 KiB: the same three
#   scale      a baseline of each of $SCALE_STEPS (default "50000 200000 1000000") generated
#              files: microseconds per file, its growth from the smallest to the largest
#              step, and the peak RSS at the largest
#   cold       $SYSTEM_TREE with the page cache dropped before every run (root only;
#              skipped, and said so, where the cache cannot be dropped)
#   status     veska-cli status and status --json of the largest step's database
#   cancel     time from SIGINT to exit, each run listed: $CANCEL_DELAY (default 1 s) into a
#              baseline of $SYSTEM_TREE and of the largest generated tree; $WALK_DELAY
#              (default 0.2 s) after the walk of the largest tree began; and halfway
#              through the deletion pass over the largest step's database (a scan of a
#              one-file root, which spends its time there). Standard error is a terminal,
#              so the progress line tells when the walk began and hashing showed.
#   identical  bench_identical: empty files and copies against distinct files
#              (IDENTICAL=0 leaves it out; IDENTICAL_FILTER, a regex, narrows it)
# Each target row says "ok" or "MISSED"; a summary of the target rows closes the output.
#
# Generated trees live under $BENCH_DIR (default /tmp/veska-bench), one per size, made
# once (a .complete marker tells a whole one): a million files take about a minute and
# 4 GB of disk, the default sizes 7 GB. sha1sum and hashdeep read the files veska-cli
# scans, listed by find as its walk takes them. BUILD_DIR (default
# build-bench) is configured as a Release build with the benchmarks.
#
# A quick run: SMALL_FILES=20000 SCALE_STEPS="5000 20000" bench/scan-bench.sh 1
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-3}
bench_dir=${BENCH_DIR:-/tmp/veska-bench}
build_dir=${BUILD_DIR:-build-bench}
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac
sections=${SECTIONS:-warm small scale cold status cancel identical}
if [ "${IDENTICAL:-1}" = 0 ]; then
    sections=$(echo " $sections " | sed 's/ identical / /g')
fi

./scripts/install-deps.sh
missing=()
command -v hashdeep >/dev/null || missing+=(hashdeep)
command -v python3 >/dev/null || missing+=(python3)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKA_BUILD_TESTS=OFF -DVESKA_BUILD_GUI=OFF \
    -DVESKA_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j "$(nproc)" >/dev/null

mkdir -p "$bench_dir"
if revision=$(git rev-parse --short HEAD 2>/dev/null); then
    git diff --quiet HEAD -- src 2>/dev/null || revision="$revision with uncommitted changes in src/"
    echo "veska-cli built from $revision"
fi
exec python3 "$root/bench/lib/scanbench.py" \
    --cli "$build_dir/src/cli/veska-cli" --build-dir "$build_dir" --bench-dir "$bench_dir" --runs "$runs" \
    --system-tree "${SYSTEM_TREE:-/usr/share}" --small-files "${SMALL_FILES:-500000}" \
    --scale-steps "${SCALE_STEPS:-50000 200000 1000000}" --sections "$sections" \
    --cancel-delay "${CANCEL_DELAY:-1.0}" --walk-delay "${WALK_DELAY:-0.2}" \
    --identical-filter "${IDENTICAL_FILTER:-.}"
