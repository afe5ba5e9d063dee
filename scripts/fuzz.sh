#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs each
# one after the other for the given seconds (default 5), starting from its seed
# corpus in fuzz/corpus/<target>/ and its dictionary fuzz/<target>.dict. New
# inputs go to build-fuzz/corpus/, crashes to build-fuzz/crashes/. Fails, and
# names the crashing input, when a target finds a crash, leak or undefined
# behaviour. scripts/test.sh runs it briefly.
#   FUZZ_TARGETS="fuzz_a fuzz_b"  runs only those targets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-5}"
bash "$root/scripts/install-deps.sh" --tests
cd "$root"
source "$root/scripts/build-common.sh"
velquor_configure fuzz
velquor_build fuzz

read -r -a targets <<<"${FUZZ_TARGETS:-$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//' | tr '\n' ' ')}"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for target in "${targets[@]}"; do
    work="build-fuzz/corpus/$target"
    crashes="build-fuzz/crashes/$target"
    mkdir -p "$work" "$crashes"
    dict=()
    [[ -f "fuzz/$target.dict" ]] && dict=(-dict="fuzz/$target.dict")
    log="build-fuzz/$target.log"
    echo "fuzz: $target for ${seconds}s"
    # New inputs land in the first folder only: the seeds in the repository
    # stay as they are.
    if ! "build-fuzz/bin/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
        -print_final_stats=1 -print_funcs=0 -artifact_prefix="$crashes/" "${dict[@]}" \
        "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
        status=1
        grep -E 'ERROR|SUMMARY|runtime error|==[0-9]+==' "$log" | head -20 || true
        for input in "$crashes"/*; do
            [[ -e "$input" ]] && echo "fuzz: $target failed on the input $root/$input"
        done
        echo "fuzz: $target: the whole output is in $root/$log"
    else
        grep -E '^(stat::number_of_executed_units|Done [0-9]+ runs)' "$log" | tail -1 || true
    fi
done
exit "$status"
