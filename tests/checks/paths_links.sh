#!/usr/bin/env bash
# Path comparison never resolves a folder link. No link can be made from inside Wine, so a Unix
# symbolic link to a folder, which Wine shows as a folder reparse point, is made here inside the
# prefix, and the in-process test runs against it.
set -euo pipefail
: "${WINEPREFIX:?run through ./test}" "${METERLYN_BIN:?}"
name="mt-pathlinks-$$"
root="$WINEPREFIX/drive_c/$name"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/target"
ln -s "$root/target" "$root/link"
out=$(METERLYN_PATH_LINKS="C:\\$name" wine "$METERLYN_BIN/unit_paths.exe" \
    --gtest_filter='Locations.SamePathNotThroughAFolderLink' </dev/null)
echo "$out"
# A skip would mean Wine no longer shows the link as one: that is a failure here.
grep -q '\[  PASSED  \] 1 test' <<<"$out" && ! grep -q SKIPPED <<<"$out"
