#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors, starts the test services and runs every test through CTest.
# Extra arguments go to ctest. (scripts/test-tsan.sh runs the threaded parts
# under ThreadSanitizer in a tree of their own.)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DVELQUOR_SANITIZE=ON -DVELQUOR_WERROR=ON
eval "$(bash "$root/scripts/start-services.sh")"
cd "$root/build"
ctest --output-on-failure --timeout 300 -j "$(nproc)" "$@"
