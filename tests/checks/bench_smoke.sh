#!/usr/bin/env bash
# The benchmark still runs: one cycle of each installer with the stand-in payload, and every figure of
# the table comes out as a number for both. The figures themselves are not judged.
set -euo pipefail
src=${METERLYN_SOURCE:?}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$src/bench/run" --small --runs 1 >"$out" 2>&1 || { cat "$out"; echo "bench/run failed"; exit 1; }
cat "$out"
fail=0
for n in 1 2 3 4 5; do
    # | n | figure | ours | nsis | ratio |: both columns start with a number.
    if ! grep -Eq "^\| $n \| [^|]+ \| [0-9][0-9,.]* \([^|]*\| [0-9][0-9,.]* \(" "$out"; then
        echo "figure $n lacks a number for one of the installers"
        fail=1
    fi
done
# | 2f or 3f | figure | ours | floor | ratio |: ours, the floor and their paired ratio are numbers.
for n in 2f 3f; do
    if ! grep -Eq "^\| $n \| [^|]+ \| [0-9][0-9,.]* \([^|]*\| [0-9][0-9,.]* \([^|]*\| [0-9.]+ \(95 % interval" "$out"; then
        echo "floor figure $n lacks a number for ours, the floor or the ratio"
        fail=1
    fi
done
if ! grep -Eq "^\| 7 \| Process start → verdict[^|]+ \| [0-9][0-9,.]* \(" "$out"; then
    echo "the verdict's time lacks a number"
    fail=1
fi
if ! grep -Eq "^- Shortcut route of ours: [0-9]+ PowerShell starts in [0-9]+ installs" "$out"; then
    echo "the report does not count ours' PowerShell starts"
    fail=1
fi
pages=$(grep -Ec '^repaint (install|uninstall)/[a-z]+ +median_us +[0-9]' "$out" || true)
[ "$pages" -eq 9 ] || { echo "repaint figures for $pages of 9 pages"; fail=1; }
if grep -q '^Runs that failed' "$out"; then echo "a run failed"; fail=1; fi
exit $fail
