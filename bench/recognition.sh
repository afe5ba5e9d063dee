#!/usr/bin/env bash
# Word error rate of the server's speech recognition on interview sentences
# spoken by every English voice of Debian's synthesisers, clean and through a
# call-like channel, streamed through the speech socket of a Release server;
# beside it the bare decoder's rate and its CPU seconds per audio second.
#   bash bench/recognition.sh [--quick] [--set held-out] [--voices REGEX] [--jobs N]
# (--help lists the options). Needs `scripts/install-deps.sh --bench` once.
# All sentences and voices take over an hour on four cores (--jobs 2); the
# held-out third about 25 minutes; --quick a few minutes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/build-common.sh"

for tool in sox opusenc opusdec pocketsphinx_continuous; do
    command -v "$tool" >/dev/null || {
        echo "recognition.sh: $tool is missing; run: bash scripts/install-deps.sh --bench" >&2
        exit 1
    }
done
/usr/bin/python3 -c 'import websockets' 2>/dev/null || {
    echo "recognition.sh: python3-websockets is missing; run: bash scripts/install-deps.sh --bench" >&2
    exit 1
}

# The Release server of build-run/, built on at most four cores: the bench's
# own decoding shares the machine.
velquor_configure release
nice -n 10 cmake --build "$root/build-run" --target velquor-server --parallel 4 >/dev/null
exec nice -n 10 /usr/bin/python3 "$root/bench/recognition/recognition_bench.py" \
    --server "$root/build-run/bin/velquor-server" "$@"
