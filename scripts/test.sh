#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors, starts the test services and runs every test through CTest.
# Extra arguments go to ctest. The capture tests run once more on PipeWire, the
# threaded parts again under ThreadSanitizer in a tree of their own
# (scripts/test-tsan.sh), and the parsers' fuzz targets for a few seconds each
# (scripts/fuzz.sh); the command fails when any of these fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" --tests
source "$root/scripts/build-common.sh"
velquor_configure debug-sanitizer
velquor_build debug-sanitizer
eval "$(bash "$root/scripts/start-services.sh")"
cd "$root/build"
status=0
ctest --output-on-failure --timeout 300 -j "$(nproc)" "$@" || status=$?
# The capture tests again, against PipeWire with its PulseAudio server and
# WirePlumber instead of PulseAudio. Not yet the new-stream case: on PipeWire
# the end of each of an application's short-lived streams is still lost.
(
    eval "$(VELQUOR_SOUND_SERVER=pipewire bash "$root/scripts/start-services.sh")"
    echo "Capture tests on PipeWire"
    ctest --output-on-failure --timeout 300 -R '^Pulse(Capture|AllApplications|Loop)Test\.'
) || status=1
bash "$root/scripts/test-tsan.sh" || status=1
# Each parser's fuzz target, briefly, on its seed corpus (scripts/fuzz.sh).
bash "$root/scripts/fuzz.sh" 5 || status=1
exit "$status"
