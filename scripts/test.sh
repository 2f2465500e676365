#!/usr/bin/env bash
# Builds and runs every test twice: an optimised build, and an AddressSanitizer +
# UndefinedBehaviorSanitizer build. Between them the optimised build's Debian
# package is made, installed, checked and removed again. Then runs the PE fuzzer
# for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One throwaway PostgreSQL cluster serves both test runs; the tests of the
# server store find it through VESKA_TEST_PG_URI.
pgdir=$(mktemp -d)
chmod 0755 "$pgdir"
trap './scripts/pg-cluster.sh stop "$pgdir/cluster" || true; rm -rf "$pgdir"' EXIT
VESKA_TEST_PG_URI=$(./scripts/pg-cluster.sh start "$pgdir/cluster")
export VESKA_TEST_PG_URI

echo "== layout (clang-format, the house's .clang-format)"
# Every C++ source the repository holds, laid out as .clang-format says.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
else
    find src tests bench fuzz scripts \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format-14 --dry-run -Werror
fi

echo "== optimised build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== benchmarks, small version (fails only when one cannot run, never on a figure)"
./bench/run.sh --small --build build

echo "== Debian package (built from the optimised build, installed, checked, removed)"
./scripts/package-check.sh build

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESKA_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing (bounded)"
    FUZZ_SECONDS=${FUZZ_SECONDS:-60} ./scripts/fuzz.sh
fi
