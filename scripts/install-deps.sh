#!/usr/bin/env bash
# Installs the Debian packages that are missing: those of debian-packages.txt
# (building and running the product), and with --tests also those of
# debian-packages-test.txt (what only the tests need), with --bench those of
# debian-packages-bench.txt (the recognition benchmark's voices and tools).
# Idempotent and silent when everything is already present.
#   bash scripts/install-deps.sh [--tests|--bench]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

lists=("$here/debian-packages.txt")
case "${1:-}" in
    --tests) lists+=("$here/debian-packages-test.txt") ;;
    --bench) lists+=("$here/debian-packages-bench.txt") ;;
    "") ;;
    *) echo "usage: install-deps.sh [--tests|--bench]" >&2; exit 2 ;;
esac
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "${lists[@]}")
missing=()
for pkg in "${wanted[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    sudo_cmd=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
