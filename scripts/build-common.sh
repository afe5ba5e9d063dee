# Sourced (not run) by the scripts that build a tree. Each tree's settings are
# a preset of CMakePresets.json; this adds what a preset cannot say: ccache as
# the compiler launcher where it is installed, and every CPU for the build.
#   velquor_configure PRESET [CMAKE ARGUMENTS...]
#   velquor_build PRESET [CMAKE --build ARGUMENTS...]
#   velquor_configure_tree TREE [CMAKE ARGUMENTS...]  a tree without a preset
#                                                    (Ninja when it is new)
velquor_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
velquor_launcher=()
command -v ccache >/dev/null && velquor_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

velquor_configure() {
    local preset="$1"
    shift
    (cd "$velquor_root" && cmake --preset "$preset" "${velquor_launcher[@]}" "$@" >/dev/null)
}

velquor_build() {
    local preset="$1"
    shift
    (cd "$velquor_root" && cmake --build --preset "$preset" --parallel "$(nproc)" "$@")
}

velquor_configure_tree() {
    local tree="$1"
    shift
    local generator=()
    [[ -f "$tree/CMakeCache.txt" ]] || generator=(-G Ninja)
    cmake -S "$velquor_root" -B "$tree" "${generator[@]}" "${velquor_launcher[@]}" "$@" >/dev/null
}
