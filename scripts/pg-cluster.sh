#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests and the benchmark.
#
#   pg-cluster.sh start DIR   initdb in DIR (created if missing), start the server,
#                             create the database "veska_test", print its URI
#   pg-cluster.sh stop DIR    stop the server and remove DIR
#
# The server runs as an unprivileged user (postgres refuses to run as root):
# "nobody" when started by root, otherwise the calling user. It listens on a Unix
# socket inside DIR and on 127.0.0.1 at a free port, and trusts local connections
# only, so no password exists anywhere.
set -euo pipefail

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "pg-cluster: no PostgreSQL server under /usr/lib/postgresql/*/bin (install 'postgresql')" >&2
    exit 1
fi

as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u nobody -- "$@"
    else
        "$@"
    fi
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case "$action" in
start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody:nogroup "$dir"
        chmod 0755 "$dir"
        if ! runuser -u nobody -- test -w "$dir"; then
            echo "pg-cluster: user nobody cannot reach $dir (a parent directory is closed to it)" >&2
            exit 1
        fi
    fi
    as_server "$bindir/initdb" -D "$dir/data" -U veska --auth-local=trust --auth-host=trust \
        --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; exit 1; }
    # Only this machine may connect: the socket in DIR and the loopback address.
    port=$(free_port)
    as_server "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-k $dir -h 127.0.0.1 -p $port -c fsync=off -c max_connections=50" start >/dev/null ||
        { cat "$dir/server.log" >&2; exit 1; }
    echo "$port" >"$dir/port"
    "$bindir/psql" -X -q -h "$dir" -p "$port" -U veska -d postgres -c 'CREATE DATABASE veska_test;' >/dev/null
    echo "postgresql:///veska_test?host=$dir&port=$port&user=veska"
    ;;
stop)
    [ -d "$dir/data" ] || exit 0
    as_server "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
*)
    usage
    ;;
esac
