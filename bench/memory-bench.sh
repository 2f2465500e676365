#!/usr/bin/env bash
# Peak memory (maximum resident set, from /usr/bin/time -v) of the commands
# whose work grows with the store rather than with what is in flight:
#
#   scan     a scan of an empty root under which $ENTRIES (default 1000000)
#            stored files have vanished: every one marked Deleted and journaled
#   history  veska-cli history, text and --json, of the $ENTRIES entries that scan wrote
#   status   veska-cli status of the same $ENTRIES records (SQLite), and of
#            $PG_ROWS (default 300000) records of a host on PostgreSQL
#
#   bench/memory-bench.sh
#
# The records are written straight into the tables (sqlite3, psql), so no file
# is made. The server is VESKA_BENCH_PG_URI, else a throwaway local cluster
# (scripts/pg-cluster.sh); PG_ROWS=0 leaves it out. CLI names a veska-cli to
# measure (e.g. an older build, for a before-and-after pair); otherwise
# BUILD_DIR (default build-bench) is configured as a Release build and built.
# Target: each figure under 50 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
entries=${ENTRIES:-1000000}
pg_rows=${PG_ROWS:-300000}
build_dir=${BUILD_DIR:-build-bench}
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac
cli=${CLI:-}
if [ -z "$cli" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKA_BUILD_TESTS=OFF -DVESKA_BUILD_GUI=OFF \
        >/dev/null
    cmake --build "$build_dir" --target veska-cli >/dev/null
    cli=$build_dir/src/cli/veska-cli
fi
for tool in sqlite3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "memory-bench: $tool is needed" >&2; exit 2; }
done

work=$(mktemp -d)
cluster=
cleanup() {
    [ -n "$cluster" ] && ./scripts/pg-cluster.sh stop "$cluster/pg" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# Peak RSS in MB and seconds of one command; its output is thrown away. Exit
# codes of a scan other than 16 and 17 are results, not failures; any other
# command must exit with 0. A command that failed or was killed is said so and
# makes the script fail at its end: its figure means nothing.
failed=0
measure() {
    local label=$1
    shift
    local code=0
    /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>"$work/err" || code=$?
    local kb seconds
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time")
    local verdict=ok
    [ "$kb" -lt $((50 * 1024)) ] || verdict=MISSED
    if [ "$code" -ge 128 ] || [ "$code" = 16 ] || [ "$code" = 17 ] || { [ "$2" != scan ] && [ "$code" != 0 ]; }; then
        verdict="FAILED (exit $code): $(tail -c 300 "$work/err" | tr '\n' ' ')"
        failed=1
    fi
    printf '%-34s %8.1f MB  %10s  %s\n' "$label" "$(echo "$kb / 1024" | bc -l)" "$seconds" "$verdict"
}

echo "veska-cli: $cli; $entries stored files, $entries journal entries; PostgreSQL status of $pg_rows rows"
printf '%-34s %11s  %10s\n' "command" "peak RSS" "wall"

# A store of $entries records under a root that is empty now.
tree=$work/root
mkdir -p "$tree"
db=$work/memory.db
"$cli" scan --db "$db" "$tree" >/dev/null 2>&1 || true
sqlite3 "$db" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $entries)
INSERT INTO hashes (id, hash) SELECT i, lower(hex(randomblob(20))) FROM n;
INSERT INTO files (FilePath, FileHash, Status, Sha256)
SELECT '$tree/d' || printf('%04d', id / 1000) || '/file-' || printf('%07d', id), id, 'Match',
       lower(hex(randomblob(32))) FROM hashes;
COMMIT;
SQL

measure "scan marking $entries vanished" "$cli" scan --db "$db" "$tree"
deleted=$(sqlite3 "$db" "SELECT count(*) FROM files WHERE Status = 'Deleted';")
journaled=$(sqlite3 "$db" "SELECT count(*) FROM historys;")
echo "  (marked Deleted: $deleted, journal entries: $journaled)"
measure "history ($journaled entries)" "$cli" history --db "$db"
measure "history --json" "$cli" history --db "$db" --json
measure "status, SQLite ($entries rows)" "$cli" status --db "$db"

if [ "$pg_rows" -gt 0 ]; then
    uri=${VESKA_BENCH_PG_URI:-}
    if [ -z "$uri" ]; then
        cluster=$work/cluster
        mkdir -p "$cluster"
        chmod 0755 "$work" "$cluster"
        uri=$(./scripts/pg-cluster.sh start "$cluster/pg")
    fi
    host=memory-bench-$$
    "$cli" scan --db "$uri" --host "$host" "$tree" >/dev/null 2>&1 || true
    psql -q -v ON_ERROR_STOP=1 "$uri" <<SQL
BEGIN;
CREATE TEMP TABLE bench_hashes AS
    SELECT i, md5(i::text || '$host') || substr(md5(i::text), 1, 8) AS hash FROM generate_series(1, $pg_rows) i;
INSERT INTO hashes (hash) SELECT hash FROM bench_hashes;
INSERT INTO files (host_id, FilePath, FileHash, Status, LastUpdateTime)
SELECT (SELECT id FROM hosts WHERE name = '$host'),
       convert_to('$tree/d' || lpad((b.i / 1000)::text, 4, '0') || '/file-' || lpad(b.i::text, 7, '0'), 'UTF8'),
       h.id, 'Match', '1 January 2026 00:00:00'
FROM bench_hashes b JOIN hashes h ON h.hash = b.hash;
COMMIT;
SQL
    measure "status, PostgreSQL ($pg_rows rows)" "$cli" status --db "$uri" --host "$host"
    measure "status --json, PostgreSQL" "$cli" status --db "$uri" --host "$host" --json
    psql -q "$uri" -c "DELETE FROM hosts WHERE name = '$host'" >/dev/null 2>&1 || true
fi
exit "$failed"
