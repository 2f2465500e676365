#!/usr/bin/env bash
# scripts/run.sh on a machine without a display scans the system directories
# into ./veska.db of the working directory, prints the summary, tells the exit
# code in words (a first baseline's New files are no failure) and how to look
# at the results; a scan that fails fails the script.
#   run-headless.sh SOURCE_DIR BUILD_DIR (a tree with veska-cli built)
set -euo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
cli=$build_dir/src/cli/veska-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

run() {
    set +e
    env -u DISPLAY -u WAYLAND_DISPLAY VESKA_BUILD_DIR="$build_dir" "$source_dir/scripts/run.sh" >out.txt 2>err.txt
    code=$?
    set -e
}
fail() {
    echo "FAIL: $*"
    echo "--- standard output"
    cat out.txt
    echo "--- standard error (last lines)"
    tail -n 20 err.txt
    exit 1
}

echo "== a first baseline of the system directories"
run
[ "$code" -eq 0 ] || fail "run.sh exited with $code"
grep -qx 'Processed [0-9]* files in: /etc,/usr/bin,/usr/sbin,/usr/lib' out.txt ||
    fail "no summary naming the system directories"
new=$(sed -n 's/^New: \([0-9]*\), Match: 0, Changed: 0, .*/\1/p' out.txt)
[ -n "$new" ] && [ "$new" -gt 0 ] || fail "no counts of a first baseline"
# Root reads every file (1: New files); another user may meet unreadable ones (32).
grep -Eq '^The scan.s exit code is (1: New files|33: New files; something not read or written as asked \(named above\))\.$' \
    out.txt || fail "the exit code is not told in words"
grep -q 'no failure' out.txt || fail "a first baseline's code is not said to be no failure"
grep -q 'veska-cli status --db veska.db' out.txt || fail "no word on how to list the results"
grep -q 'src/app/veska\|scripts/run.sh' out.txt || fail "no word on how to open the window"
[ -f veska.db ] || fail "no ./veska.db"
# Every file the summary counts as New is stored, and each root has its own.
stored=$("$cli" status --db veska.db --status New | wc -l)
[ "$stored" -eq "$new" ] || fail "$new files counted New but $stored stored"
"$cli" status --db veska.db | cut -f 4 >stored.txt
for root in /etc /usr/bin /usr/sbin /usr/lib; do
    grep -q "^$root/" stored.txt || fail "no file of $root stored"
done
echo "ok: $new files stored"

echo "== a scan that cannot use its database fails the script"
rm -f veska.db
echo "not a database" >veska.db
run
[ "$code" -eq 17 ] || fail "run.sh exited with $code, not the scan's 17"
grep -q '^The scan.s exit code is 17: the database cannot be opened' out.txt || fail "17 is not told in words"
if grep -q 'List the results' out.txt; then
    fail "a failed scan still points to its results"
fi
[ "$(cat veska.db)" = "not a database" ] || fail "the file that is no database was changed"
echo "ok: exit code 17, the file left as it was"
