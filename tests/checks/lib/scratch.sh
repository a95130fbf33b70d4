# Sourced by the checks that build the installer again in a folder of their own: the installer target
# alone, without the tests, by the preset's generator and toolchain file. Each call appends its output
# to the file named by $scratch_log (default: none kept).
scratch_log=${scratch_log:-/dev/null}

# scratch_configure SOURCE FOLDER [CMAKE ARGUMENTS...]
scratch_configure() {
    local src=$1 dir=$2
    shift 2
    cmake -S "$src" -B "$dir" --preset mingw -DMETERLYN_TESTS=OFF "$@" >>"$scratch_log" 2>&1
}

# scratch_build FOLDER [TARGET]: MeterlynSetup unless another target is named.
scratch_build() {
    cmake --build "$1" --target "${2:-MeterlynSetup}" >>"$scratch_log" 2>&1
}
