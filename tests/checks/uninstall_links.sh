#!/usr/bin/env bash
# Folder removal never follows a link. Wine shows a Unix symbolic link to a folder as a folder reparse
# point, and none can be made from inside Wine, so the links are made here, inside the prefix, and the
# Windows-side tests that need them run against that layout: the removal itself in-process, then a
# whole install and uninstall by clicks with Wine's real cmd.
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

# The whole road: a profile whose install folder and settings folder each hold a link to the user's files.
profile="$root/profile"
mkdir -p "$profile/user1/inner" "$profile/user2" "$profile/Local/Programs/Meterlyn" \
    "$profile/Roaming/Glancebar" "$profile/User/Desktop"
echo a >"$profile/user1/a.txt"
echo b >"$profile/user1/inner/b.txt"
echo c >"$profile/user2/c.txt"
ln -s "$profile/user1" "$profile/Local/Programs/Meterlyn/Docs"
ln -s "$profile/user2" "$profile/Roaming/Glancebar/Linked"
out=$(METERLYN_LINK_ROOT="C:\\$name\\profile" wine "$METERLYN_BIN/e2e_uninstall.exe" \
    --gtest_filter='Uninstall.LinksInTheFoldersKeepWhatIsBehindThem' </dev/null)
echo "$out"
grep -q '^\[       OK \] Uninstall.LinksInTheFoldersKeepWhatIsBehindThem' <<<"$out" || { echo "not run"; exit 1; }
for f in user1/a.txt user1/inner/b.txt user2/c.txt; do
    [ "$(cat "$profile/$f")" = "$(basename "$f" .txt)" ] || { echo "lost or changed $f"; exit 1; }
done
echo "installed and uninstalled by clicks, and the files behind the links intact"
