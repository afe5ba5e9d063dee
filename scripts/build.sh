#!/usr/bin/env bash
# Configures and builds the one build tree, build/. Extra arguments go to the
# CMake configure step (for example -DVELQUOR_SANITIZE=ON).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
[[ -f build/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" "${launcher[@]}" "$@" >/dev/null
cmake --build build --parallel "$(nproc)"
