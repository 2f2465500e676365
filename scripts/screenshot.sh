#!/usr/bin/env bash
# Makes the README's pictures of the window, docs/check.png (the findings of
# a check), docs/screenshot.png (the default size), docs/screenshot-800x500.png
# and docs/altered.png: veska-screenshots scans a sample of this repository's
# sources with the scan session the window uses, checks it against that
# baseline after changing it and saves the findings, scans it again, selects
# the changed file, then the altered one (its setuid bit set between the
# scans), so that their details and history show, and saves the window.
# Runs under a virtual X server (Xvfb); needs no display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-release}

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target veska-screenshots
xvfb-run -a "$build/tests/veska-screenshots" docs
