#!/usr/bin/env bash
# Builds what the product needs to run (the host, the App library and the
# reference server) in the Release tree build-run/, shared by scripts/run.sh
# and bench/footprint.sh so that neither rebuilds the sanitizer tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/build-common.sh"
velquor_configure release
velquor_build release
