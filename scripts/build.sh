#!/usr/bin/env bash
# Configures and builds the one build tree, build/. Extra arguments go to the
# CMake configure step (for example -DVELQUOR_SANITIZE=ON).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-common.sh"
velquor_configure_tree "$velquor_root/build" "$@"
cmake --build "$velquor_root/build" --parallel "$(nproc)"
