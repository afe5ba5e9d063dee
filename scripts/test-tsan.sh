#!/usr/bin/env bash
# Builds the threaded parts with ThreadSanitizer in a tree of their own (TSan
# cannot share one with AddressSanitizer) and runs their tests: the host's
# capture plug-in, alone and against the sound server of
# scripts/start-services.sh, and the server's speech sockets. scripts/test.sh
# runs it after ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" --tests
eval "$(bash "$root/scripts/start-services.sh")"
cd "$root"
source "$root/scripts/build-common.sh"
velquor_configure tsan
velquor_build tsan
# The tests start their programs (the speech synthesiser, stand-in players,
# pactl) with posix_spawn (tests/support/child_process.h), which TSan follows;
# nothing else forks, so TSan's default of ending a forked child stays.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp"
export QT_QPA_PLATFORM=offscreen
status=0
echo "ThreadSanitizer: host capture tests"
build-tsan/bin/host_capture_tests || status=1
echo "ThreadSanitizer: host capture tests against the sound server"
# The new-stream test measures each burst to 20 ms of real time, which a busy
# machine under TSan's slowdown does not keep; its threads (the watch
# connection beside capture) run in every other capture test here too.
build-tsan/bin/host_pulse_capture_tests --gtest_filter='-PulseNewStreamTest.*' || status=1
echo "ThreadSanitizer: server speech-socket tests"
# The session-names test starts flite's t2p through QProcess, which forks a
# threaded process; TSan does not follow fork there and reports the forking
# thread's later memory. It runs in the AddressSanitizer pass.
build-tsan/bin/server_tests \
    --gtest_filter='SpeechSocketTest.*:-SpeechSocketTest.ResumeNamesAreHeardAndABackloggedStreamKeepsEveryQuestionInOrder' ||
    status=1
exit "$status"
