#!/usr/bin/env bash
# Starts (once) a throw-away PostgreSQL 15 cluster for the tests and prints
# its address, postgresql://USER@localhost/postgres?host=SOCKET_FOLDER.
# Idempotent: a cluster already running in the folder is reused. Prints
# nothing and fails when PostgreSQL is not installed or does not start.
set -euo pipefail
bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
[[ -x "$bin/pg_ctl" ]] || { echo "start-postgres: PostgreSQL is not installed" >&2; exit 1; }

user="$(id -un)"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
    user=nobody
    as_user=(runuser -u nobody --)
fi
dir="${VELQUOR_TEST_POSTGRES_DIR:-/tmp/velquor-postgres-$user}"
if [[ ! -f "$dir/data/PG_VERSION" ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 700 "$dir"
    [[ ${#as_user[@]} -eq 0 ]] || chown nobody: "$dir"
    "${as_user[@]}" "$bin/initdb" -D "$dir/data" -U "$user" --auth=trust --no-sync \
        -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
fi
if ! "${as_user[@]}" "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    # Only the socket in the folder (no TCP port to collide with anything);
    # durability is of no use to a test database.
    "${as_user[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off \
            -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
        start >/dev/null
fi
echo "postgresql://$user@localhost/postgres?host=$dir"
