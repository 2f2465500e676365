#!/usr/bin/env bash
# Builds the programs and opens the window. Without a display (neither DISPLAY
# nor WAYLAND_DISPLAY set) it runs the main job instead: a scan of the system
# directories (the window's Scan System Directories) into ./veska.db of the
# working directory, with the progress line and the summary; then it says what
# the scan's exit code means and how to look at the results.
#
# VESKA_BUILD_DIR names a tree built already (the tests pass their own): then
# nothing is installed or built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${VESKA_BUILD_DIR:-}" ]; then
    build=$(cd "$VESKA_BUILD_DIR" && pwd)
else
    build=$root/build-release
    "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKA_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)"
fi
cli=$build/src/cli/veska-cli
window=$build/src/app/veska

# A path as the reader would type it from here.
shown() {
    case $1 in
    "$PWD"/*) echo "${1#"$PWD"/}" ;;
    *) echo "$1" ;;
    esac
}

# What a scan's exit code says (veska-cli scan --help, src/cli/common.h).
describe() {
    local code=$1
    case $code in
    0) echo "nothing changed since the last scan" ;;
    16) echo "bad usage" ;;
    17) echo "the database cannot be opened, read or written (the reason is above)" ;;
    20) echo "the baseline does not verify" ;;
    *)
        if [ "$code" -ge 128 ]; then
            echo "stopped by signal $((code - 128))"
            return
        fi
        local words=()
        [ $((code & 1)) -ne 0 ] && words+=("New files")
        [ $((code & 2)) -ne 0 ] && words+=("Deleted files")
        [ $((code & 4)) -ne 0 ] && words+=("Changed files")
        [ $((code & 8)) -ne 0 ] && words+=("Renamed files")
        [ $((code & 64)) -ne 0 ] && words+=("Altered files")
        [ $((code & 32)) -ne 0 ] && words+=("something not read or written as asked (named above)")
        local text= word
        for word in "${words[@]}"; do
            text+="${text:+; }$word"
        done
        echo "$text"
        ;;
    esac
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # The roots of the window's Scan System Directories (systemRoots() in
    # src/app/platform.cpp), scanned as it scans them: no exclusion rules.
    roots=(/etc /usr/bin /usr/sbin /usr/lib)
    echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set): scanning the system directories"
    echo "${roots[*]} into ./veska.db instead of opening the window."
    echo
    set +e
    "$cli" scan --db veska.db "${roots[@]}"
    code=$?
    set -e
    echo
    echo "The scan's exit code is $code: $(describe "$code")."
    # A sum of change bits is the scan's answer, not its failure: a first
    # baseline finds every file New (1).
    if [ "$code" -ge 128 ] || [ $((code & 16)) -ne 0 ]; then
        exit "$code"
    fi
    if [ $((code & 1)) -ne 0 ]; then
        echo "(A first baseline finds every file New; that is no failure.)"
    fi
    echo
    echo "List the results:"
    echo "  $(shown "$cli") status --db veska.db                          # every stored file"
    echo "  $(shown "$cli") status --db veska.db --status Changed,Deleted # what changed or vanished"
    echo "  $(shown "$cli") history --db veska.db                         # the changes, newest first"
    echo "Open them in the window, from this directory on a machine with a display:"
    if [ -n "${VESKA_BUILD_DIR:-}" ]; then
        echo "  $(shown "$window")"
    else
        echo "  $(shown "$root/scripts/run.sh")"
    fi
    exit 0
fi
if [ -x "$window" ]; then
    exec "$window" "$@"
fi
exec "$cli" --help
