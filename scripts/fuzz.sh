#!/usr/bin/env bash
# Builds the PE/COFF fuzzer with clang (libFuzzer + ASan + UBSan) in build-fuzz
# and runs it for FUZZ_SECONDS (default 60) on a copy of the seed corpus, so the
# committed fixtures are never rewritten. Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-60}

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESKA_BUILD_FUZZ=ON -DVESKA_BUILD_GUI=OFF -DVESKA_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_coff

corpus=$root/build-fuzz/corpus
artifacts=$root/build-fuzz/artifacts
rm -rf "$corpus"
mkdir -p "$corpus" "$artifacts"
cp tests/fileinfo/fixtures/*.exe tests/fileinfo/fixtures/*.dll "$corpus"/

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# libFuzzer answers non-zero on a crash, a leak, a sanitizer report or a timeout.
# Inputs up to 2 KiB: compact32.dll holds every directory the reader follows in
# that much, and short inputs keep the hex dump from dominating each run.
./build-fuzz/fuzz/fuzz_coff -max_total_time="$seconds" -max_len=2048 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus"
echo "fuzz: no finding in ${seconds}s"
