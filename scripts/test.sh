#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors, starts the test services and runs every test through CTest.
# Extra arguments go to ctest. Then the threaded parts run again under
# ThreadSanitizer in a tree of their own (scripts/test-tsan.sh); the command
# fails when either run fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DVELQUOR_SANITIZE=ON -DVELQUOR_WERROR=ON
eval "$(bash "$root/scripts/start-services.sh")"
cd "$root/build"
status=0
ctest --output-on-failure --timeout 300 -j "$(nproc)" "$@" || status=$?
bash "$root/scripts/test-tsan.sh" || status=1
exit "$status"
