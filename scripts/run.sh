#!/usr/bin/env bash
# Builds the product and runs it: the reference server in the background and
# the desktop host against it. Ends the server when the host exits.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
if [[ -f "$root/build/CMakeCache.txt" ]]; then
    bash "$root/scripts/build.sh"
else
    bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
eval "$(bash "$root/scripts/start-services.sh")"
[[ -n "${DISPLAY:-}" ]] || export DISPLAY="$VELQUOR_TEST_DISPLAY"

"$root/build/bin/velquor-server" --listen 127.0.0.1:8787 --dev-stand-ins &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
"$root/build/bin/quillane" "$@"
