#!/usr/bin/env bash
# Load benchmark of the reference server: builds velquor-server and the
# client simulator in the Release tree build-release/, starts the test
# services (a throw-away PostgreSQL among them), makes an empty database and
# runs bench_server_load against one instance on SQLite, one on PostgreSQL and
# two on PostgreSQL. Loopback only; about two minutes. Extra arguments go to
# the simulator (--clients N, --seconds S).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="$root/build-release"
source "$root/scripts/build-common.sh"
[[ -f "$tree/CMakeCache.txt" ]] ||
    velquor_configure_tree "$tree" -DCMAKE_BUILD_TYPE=Release -DVELQUOR_BUILD_TESTS=OFF
cmake --build "$tree" --target velquor-server bench_server_load >/dev/null

eval "$(bash "$root/scripts/start-services.sh")"
database=()
if [[ -n "${VELQUOR_TEST_POSTGRES:-}" ]]; then
    name="velquor_bench_$$"
    psql -q "$VELQUOR_TEST_POSTGRES" -c "CREATE DATABASE $name"
    trap 'psql -q "$VELQUOR_TEST_POSTGRES" -c "DROP DATABASE IF EXISTS $name WITH (FORCE)"' EXIT
    database=(--database "${VELQUOR_TEST_POSTGRES/\/postgres\?//$name?}")
fi
timeout 300 "$tree/bin/bench_server_load" --server "$tree/bin/velquor-server" "${database[@]}" "$@"
