#!/usr/bin/env bash
# Folder removal never follows a link. Wine shows a Unix symbolic link to a folder as a folder reparse
# point, and none can be made from inside Wine, so the links are made here, inside the prefix, and the
# in-process tests that need them run against that layout.
set -euo pipefail
: "${WINEPREFIX:?run through ./test}" "${METERLYN_BIN:?}"
name="mt-links-$$"
root="$WINEPREFIX/drive_c/$name"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/user/inner" "$root/tree" "$root/Programs/Meterlyn"
echo "user data" >"$root/user/keep.txt"
echo "more user data" >"$root/user/inner/keep2.txt"
ln -s "$root/user" "$root/tree/link-to-user"
ln -s "$root/user" "$root/top-link"
ln -s "$root/user" "$root/Programs/Meterlyn/Docs"

METERLYN_LINK_ROOT="C:\\$name" wine "$METERLYN_BIN/unit_uninstall.exe" \
    --gtest_filter='RemoveTree.*:UninstallWorker.SweepRemovesALinkButNotTheFilesBehindIt' </dev/null
out=$(METERLYN_LINK_ROOT="C:\\$name" wine "$METERLYN_BIN/unit_uninstall.exe" --gtest_list_tests </dev/null)
grep -q SweepRemovesALink <<<"$out"

# Seen from Linux as well: the files behind the links are all there.
for f in user/keep.txt user/inner/keep2.txt user/thesis.docx; do
    [ -f "$root/$f" ] || { echo "lost $f"; exit 1; }
done
[ ! -e "$root/tree/a.txt" ] && [ ! -e "$root/tree/sub" ] || { echo "tree not emptied"; exit 1; }
[ ! -e "$root/Programs/Meterlyn/Meterlyn.exe" ] || { echo "install folder not swept"; exit 1; }
echo "swept, and the files behind the links intact"
