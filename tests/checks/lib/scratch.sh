# Sourced by the checks that build the installer again in a folder of their own: the installer target
# alone, without the tests, by the preset's generator and toolchain file. Each call appends its output
# to the file named by $scratch_log (default: none kept).
#
# These builds run beside the Wine tests, which wait on many short hand-overs between processes (the
# installer, its wineserver, the display): a compiler at the same priority makes each hand-over wait for
# a time slice. So they run at the lowest priority, on the CPU the others leave, and under CTest one at
# a time (a lock in the tests' build folder): the first check's build is done early and its later steps
# run while the next one builds, instead of all of them building on the same minute.
scratch_log=${scratch_log:-/dev/null}
scratch_lock=${METERLYN_BIN:+$METERLYN_BIN/../scratch-build.lock}

# scratch_configure SOURCE FOLDER [CMAKE ARGUMENTS...]
scratch_configure() {
    local src=$1 dir=$2
    shift 2
    nice -n 19 cmake -S "$src" -B "$dir" --preset mingw -DMETERLYN_TESTS=OFF "$@" >>"$scratch_log" 2>&1
}

# scratch_build FOLDER [TARGET]: MeterlynSetup unless another target is named.
scratch_build() {
    local lock=()
    [ -z "$scratch_lock" ] || lock=(flock "$scratch_lock")
    "${lock[@]}" nice -n 19 cmake --build "$1" --target "${2:-MeterlynSetup}" >>"$scratch_log" 2>&1
}
