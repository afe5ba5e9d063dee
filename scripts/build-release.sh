#!/usr/bin/env bash
# Builds what the product needs to run (the host, the App library and the
# reference server) in the Release tree build-run/, shared by scripts/run.sh
# and bench/footprint.sh so that neither rebuilds the sanitizer tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="$root/build-run"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
[[ -f "$tree/CMakeCache.txt" ]] || generator=(-G Ninja)
cmake -S "$root" -B "$tree" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DVELQUOR_BUILD_TESTS=OFF -DVELQUOR_BUILD_BENCH=OFF >/dev/null
cmake --build "$tree" --parallel "$(nproc)" --target quillane App velquor-server
