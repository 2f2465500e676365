#!/usr/bin/env bash
# Two builds of veska-cli side by side with sha1sum on one tree, warm cache:
# baseline and steady rescan, the median of RUNS paired rounds, wall time as a
# ratio of sha1sum's and the user+system CPU of each, and the second build's
# extra CPU over the first. For the cost of a change to the scan:
#
#   bench/pair-bench.sh BEFORE_CLI AFTER_CLI [TREE] [RUNS] [cold]   (default /usr/share, 5)
#
# "cold" drops the page cache before every run (root only; the whole machine's).
# Build each side as a Release build without tests or window, e.g.
#   cmake -S . -B /tmp/after -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKA_BUILD_TESTS=OFF -DVESKA_BUILD_GUI=OFF
#   cmake --build /tmp/after --target veska-cli
set -euo pipefail
if [ $# -lt 2 ]; then
    sed -n '2,13p' "$0"
    exit 2
fi
cold=()
[ "${5:-}" = cold ] && cold=(--cold)
exec python3 "$(dirname "$0")/lib/pairbench.py" --before "$1" --after "$2" --tree "${3:-/usr/share}" --runs "${4:-5}" "${cold[@]}"
