#!/usr/bin/env bash
# Install folders that other accounts can change, prepared on the Linux side (no link can be made from
# inside Wine, nor a file of another owner), then worked by clicks (e2e_folders.exe): a Unix symbolic link
# to a folder, which Wine shows as a folder reparse point, and a folder of another Unix user, which Wine
# shows as owned by another account, are refused with nothing written behind them; a link above the
# install folder (a moved folder) that leads into an open folder is asked about (the folders above its
# target are judged), and nothing is written behind it on No; and under a wineserver
# started with umask 000, where what is made without permissions of its own reads back as Everyone
# Modify, a new folder under a parent of the user's own installs closed: no "other" mode bits on the
# folders made or the two files, seen from Linux too.
set -euo pipefail
: "${WINEPREFIX:?run through ./test}" "${METERLYN_BIN:?}"
name="mt-folders-$$"
root="$WINEPREFIX/drive_c/$name"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/target" "$root/others" "$root/parent" "$root/openparent/real" "$root/closed"
chmod 755 "$root" "$root/target" "$root/others" "$root/parent" "$root/openparent/real" "$root/closed"
chmod 777 "$root/openparent"
ln -s "$root/openparent/real" "$root/closed/moved"
echo "the user's" >"$root/target/keep.txt"
ln -s "$root/target" "$root/link"
chown 4321:4321 "$root/others"

run() {
    local filter=$1 out
    out=$(wine "$METERLYN_BIN/e2e_folders.exe" --gtest_filter="$filter" </dev/null 2>&1) || { echo "$out"; exit 1; }
    echo "$out"
    grep -q '^\[  PASSED  \] 1 test' <<<"$out" && ! grep -q '^\[  SKIPPED' <<<"$out" || { echo "$filter did not run"; exit 1; }
}

METERLYN_FOLDERS_LINK="C:\\$name\\link" METERLYN_FOLDERS_OTHERS="C:\\$name\\others" \
    run 'Folders.OthersCanChangeItSoNextRefusesIt'
[ "$(ls -A "$root/target")" = keep.txt ] || { echo "written behind the link: $(ls -A "$root/target")"; exit 1; }
[ -z "$(ls -A "$root/others")" ] || { echo "written into the other owner's folder"; exit 1; }
echo "a link and another owner's folder: refused, nothing written behind them"

METERLYN_FOLDERS_LINKABOVE="C:\\$name\\closed\\moved" METERLYN_FOLDERS_OPENTARGET="C:\\$name\\openparent" \
    run 'Folders.ALinkAboveIsJudgedWhereItLeads'
[ -z "$(ls -A "$root/openparent/real")" ] || { echo "written behind the link above: $(ls -A "$root/openparent/real")"; exit 1; }
echo "a link above that leads under an open folder: asked about, nothing written behind it"

# An earlier installation's folder, open to everyone, holding a DLL of another Unix user (Wine: another
# account's): Update cannot close that DLL against its owner and stops before a file is written.
earlier="$root/earlier/Meterlyn"
mkdir -p "$earlier"
printf 'earlier application' >"$earlier/Meterlyn.exe"
printf 'planted' >"$earlier/other.dll"
chmod 777 "$earlier" "$earlier/Meterlyn.exe" "$earlier/other.dll"
chown 4321:4321 "$earlier/other.dll"
METERLYN_FOLDERS_EARLIER="C:\\$name\\earlier\\Meterlyn" run 'Folders.TheEarlierInstallationsFolderIsClosedWhole'
[ "$(ls -A "$earlier" | tr '\n' ' ')" = "Meterlyn.exe other.dll " ] || { echo "written into the earlier folder: $(ls -A "$earlier")"; exit 1; }
[ "$(cat "$earlier/other.dll")" = planted ] || { echo "the other account's DLL changed"; exit 1; }
echo "an earlier folder with another account's DLL: Update stopped, nothing written"

# An earlier installation's folder holding a link to a folder elsewhere (target, the user's): Update stops at
# the link and closes nothing behind it.
linked="$root/linked/Meterlyn"
mkdir -p "$linked"
printf 'earlier application' >"$linked/Meterlyn.exe"
chmod 777 "$linked" "$linked/Meterlyn.exe"
ln -s "$root/target" "$linked/plugins"
before=$(stat -c %a "$root/target" "$root/target/keep.txt" | tr '\n' ' ')
METERLYN_FOLDERS_EARLIER_LINK="C:\\$name\\linked\\Meterlyn" run 'Folders.TheEarlierInstallationsFolderIsClosedWhole'
after=$(stat -c %a "$root/target" "$root/target/keep.txt" | tr '\n' ' ')
[ "$after" = "$before" ] || { echo "closed through the link: $before -> $after"; exit 1; }
[ "$(ls -A "$linked" | tr '\n' ' ')" = "Meterlyn.exe plugins " ] || { echo "written into the earlier folder: $(ls -A "$linked")"; exit 1; }
echo "an earlier folder with a link in it: Update stopped at the link, nothing behind it changed ($after)"

# The prefix's wineserver again, under umask 000: what Wine makes without permissions is mode 0777.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
(umask 000 && wineserver -p >/dev/null 2>&1 && wine cmd /c exit </dev/null >/dev/null 2>&1) || true
METERLYN_FOLDERS_PARENT="C:\\$name\\parent" run 'Folders.ANewFolderUnderTheUsersOwnWithAnOpenUmask'
dir="$root/parent/Apps/Meterlyn"
for f in "$root/parent/Apps" "$dir" "$dir/Meterlyn.exe" "$dir/卸载.exe"; do
    mode=$(stat -c %a "$f")
    [ $((8#$mode & 8#7)) -eq 0 ] || { echo "$f is open to others: mode $mode"; exit 1; }
done
echo "installed closed under umask 000: $(stat -c '%a %n' "$dir" "$dir/Meterlyn.exe" | tr '\n' ' ')"
