#!/usr/bin/env bash
# Builds what the product needs to run (the host, the App library and the
# reference server) in a Release tree of its own, build-run/, so that running
# after testing never rebuilds the sanitizer tree; then runs the reference
# server in the background and the desktop host against it. Ends the server
# when the host exits. Extra arguments go to the host.
#
# Installs only what building and running needs (debian-packages.txt), and
# leaves the desktop as it is: it uses the sound server and display the user
# already has (scripts/run-services.sh) and starts no database.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"

bash "$root/scripts/build-release.sh"
tree="$root/build-run"

# Assigned first: eval of a failed command substitution would carry on.
services="$(bash "$root/scripts/run-services.sh")" || exit 1
eval "$services"

# The server's stand-in sign-in and checkout pages are what a person signs
# in with here; newer servers keep them behind a flag.
server_args=(--listen 127.0.0.1:8787)
if "$tree/bin/velquor-server" --help 2>/dev/null | grep -- '--dev-stand-ins' >/dev/null; then
    server_args+=(--dev-stand-ins)
fi
"$tree/bin/velquor-server" "${server_args[@]}" &
server=$!
ended() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    [[ -z "$VELQUOR_RUN_XVFB_PID" ]] || kill "$VELQUOR_RUN_XVFB_PID" 2>/dev/null || true
}
trap ended EXIT

# The App's first update check is bounded to 4 s; let the server come up first.
for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { echo "velquor-server did not start" >&2; exit 1; }
    sleep 0.1
done
"$tree/bin/quillane" "$@"
