# Sourced by the checks that build the installer again in a folder of their own: the installer target
# alone, without the tests, by the preset's generator and toolchain file. Each call appends its output
# to the file named by $scratch_log (default: none kept).
#
# Under CTest they compile by the tests' build's compiler launcher (./test's ccache, with its cache in
# that build folder): an object whose sources and flags are the tests' build's (everything but the
# version and the payload) comes from there, compiled once. A build whose point is a compile from scratch
# sets scratch_fresh=1 before configuring: no launcher and the cache off, every object compiled.
#
# These builds run beside the Wine tests, which wait on many short hand-overs between processes (the
# installer, its wineserver, the display): a compiler at the same priority makes each hand-over wait for
# a time slice. So they run at the lowest priority, on the CPU the others leave.
scratch_log=${scratch_log:-/dev/null}
scratch_fresh=${scratch_fresh:-}
scratch_tests=${METERLYN_BIN:+$METERLYN_BIN/..}

# scratch_configure SOURCE FOLDER [CMAKE ARGUMENTS...]
scratch_configure() {
    local src=$1 dir=$2 launcher=""
    shift 2
    if [ -z "$scratch_fresh" ] && [ -n "$scratch_tests" ]; then
        launcher=$(sed -n 's/^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=//p' "$scratch_tests/CMakeCache.txt" 2>/dev/null || true)
    fi
    nice -n 19 cmake -S "$src" -B "$dir" --preset mingw -DMETERLYN_TESTS=OFF \
        -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" >>"$scratch_log" 2>&1
}

# scratch_build FOLDER [TARGET]: MeterlynSetup unless another target is named.
scratch_build() {
    local fresh=()
    [ -z "$scratch_fresh" ] || fresh=(env CCACHE_DISABLE=1)
    "${fresh[@]}" nice -n 19 cmake --build "$1" --target "${2:-MeterlynSetup}" >>"$scratch_log" 2>&1
}
