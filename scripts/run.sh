#!/usr/bin/env bash
# Builds the programs and opens the window. Without a display it says so and
# shows how to use the command-line companion instead.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKA_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (DISPLAY is not set): the window cannot open here."
    echo "Use the command-line companion instead, for example:"
    echo "  build-release/src/cli/veska-cli scan --db veska.db /etc"
    echo "  build-release/src/cli/veska-cli status --db veska.db"
    echo
    build-release/src/cli/veska-cli --help
    exit 0
fi
if [ -x build-release/src/app/veska ]; then
    exec build-release/src/app/veska "$@"
fi
exec build-release/src/cli/veska-cli --help
