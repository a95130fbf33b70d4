# Sourced by the checks that prepare a target on the Linux side: run_prepared FILTER WHAT [may-skip] runs
# the Windows-side tests of prepared_install.exe that FILTER selects (with the environment the caller
# exported) and fails unless exactly one test ran and passed. A skip is a failure here, since the
# preparation has been done, unless may-skip is given: a test that finds the platform unable to show what
# it checks skips and says why, and that is reported as a skip, not a pass.
prepared_skips=()
run_prepared() {
    local filter=$1 what=$2 may_skip=${3:-} out rc
    set +e
    out=$(wine "$METERLYN_BIN/prepared_install.exe" --gtest_filter="$filter" </dev/null 2>&1)
    rc=$?
    set -e
    printf '%s\n' "$out"
    [ "$rc" -eq 0 ] || { echo "the $what test failed (status $rc)"; exit 1; }
    if grep -q '^\[  SKIPPED \] 1 test' <<<"$out" && [ "$may_skip" = may-skip ]; then
        prepared_skips+=("$what")
        echo "SKIPPED: the $what test: $(tr -d '\r' <<<"$out" | grep -m1 -A1 ': Skipped$' | tail -n1)"
        return 0
    fi
    grep -q '^\[  PASSED  \] 1 test' <<<"$out" || { echo "the $what test did not run"; exit 1; }
    if grep -q '^\[  SKIPPED' <<<"$out"; then echo "the $what test skipped"; exit 1; fi
}
