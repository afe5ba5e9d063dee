#!/usr/bin/env bash
# What a live session costs the user's machine, measured on the real programs
# in a Release build: the acceptance session on a private desktop, run without
# its pass/fail checks on figures, printing one line per figure. Builds the
# same Release tree as scripts/run.sh (build-run/).
#
#   bash bench/footprint.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" --tests

bash "$root/scripts/build-release.sh"
tree="$root/build-run"

out="$tree/footprint"
mkdir -p "$out"
bash "$root/tests/acceptance/desktop.sh" "$out/desktop" /usr/bin/python3 \
    "$root/tests/acceptance/whole_session.py" "$tree" "$out" --bench
