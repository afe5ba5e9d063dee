#!/usr/bin/env bash
# Builds the Debian packages velquor (the desktop program) and velquor-server
# (the reference server) from the Release tree build-run/, which run.sh and
# the footprint benchmark share, into build-run/packages/, and prints their
# paths. Install them with
#   sudo apt install ./build-run/packages/velquor_*.deb ./build-run/packages/velquor-server_*.deb
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
command -v rsvg-convert >/dev/null || { echo "package: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }
command -v dpkg-shlibdeps >/dev/null || { echo "package: dpkg-shlibdeps is missing (dpkg-dev)" >&2; exit 1; }

bash "$root/scripts/build-release.sh" >&2
tree="$root/build-run"
# The rest of what is installed: the icons drawn from the SVG, the changelog.
cmake --build "$tree" --parallel "$(nproc)" >&2
rm -rf "$tree/packages"
(cd "$tree" && cpack -G DEB -B "$tree/packages" >&2)
rm -rf "$tree/packages/_CPack_Packages"
ls "$tree"/packages/*.deb
