# Sourced by the checks that prepare a target on the Linux side: run_prepared FILTER WHAT runs the
# Windows-side tests of prepared_install.exe that FILTER selects (with the environment the caller
# exported) and fails unless exactly one test ran and passed; a skip is a failure here, since the
# preparation has been done.
run_prepared() {
    local filter=$1 what=$2 out rc
    set +e
    out=$(wine "$METERLYN_BIN/prepared_install.exe" --gtest_filter="$filter" </dev/null 2>&1)
    rc=$?
    set -e
    printf '%s\n' "$out"
    [ "$rc" -eq 0 ] || { echo "the $what test failed (status $rc)"; exit 1; }
    grep -q '^\[  PASSED  \] 1 test' <<<"$out" || { echo "the $what test did not run"; exit 1; }
    if grep -q '^\[  SKIPPED' <<<"$out"; then echo "the $what test skipped"; exit 1; fi
}
