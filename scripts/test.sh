#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors, starts the test services and runs every test through
# CTest (extra arguments go to ctest). Then builds the threaded parts again with
# ThreadSanitizer and runs their tests: the host's capture plug-in and the
# server's speech sockets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DVELQUOR_SANITIZE=ON -DVELQUOR_WERROR=ON
eval "$(bash "$root/scripts/start-services.sh")"

status=0
(cd "$root/build" && ctest --output-on-failure --timeout 300 -j "$(nproc)" "$@") || status=$?

# ThreadSanitizer cannot share a build tree with AddressSanitizer: its own
# tree, building only the two programs it runs.
cd "$root"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
[[ -f build-tsan/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S . -B build-tsan "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DVELQUOR_TSAN=ON -DVELQUOR_WERROR=ON -DVELQUOR_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan --parallel "$(nproc)" --target host_capture_tests server_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
export QT_QPA_PLATFORM=offscreen
echo "ThreadSanitizer: host capture tests"
build-tsan/bin/host_capture_tests || status=1
echo "ThreadSanitizer: server speech-socket tests"
build-tsan/bin/server_tests --gtest_filter='SpeechSocketTest.*' || status=1
exit "$status"
