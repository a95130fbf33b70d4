#!/usr/bin/env bash
# An installation on a share. Wine reaches \\SERVER\SHARE through the prefix's dosdevices/unc/SERVER/SHARE,
# which only this side can make: a folder there stands for the share \\nas\apps. The Windows-side tests
# then uninstall from it, once with a recording cmd (what the shell is handed) and once with Wine's real
# cmd (the folder, the folder aside and our file all go).
set -euo pipefail
: "${WINEPREFIX:?run through ./test}" "${METERLYN_BIN:?}"
share="$WINEPREFIX/dosdevices/unc/nas/apps"
trap 'rm -rf "$WINEPREFIX/dosdevices/unc/nas"' EXIT
trap 'exit 143' TERM INT HUP
mkdir -p "$share"
export METERLYN_SHARE='\\nas\apps'
for t in Uninstall.TheShellIsHandedOnlyTheFolderAside Uninstall.AFolderOnAShareGoesWithItsAside; do
    out=$(wine "$METERLYN_BIN/e2e_uninstall.exe" --gtest_filter="$t" </dev/null) || { echo "$out"; exit 1; }
    echo "$out"
    grep -q '^\[  PASSED  \] 1 test' <<<"$out" && ! grep -q '^\[  SKIPPED \]' <<<"$out" || { echo "$t did not run whole"; exit 1; }
done
# Seen from Linux as well: nothing of ours is left on the share but what the recording cmd never ran.
left=$(cd "$share" && find . -mindepth 1 ! -path './%TEMP%*' ! -path './tools' ! -path './tools/canary.txt')
[ -z "$left" ] || { echo "left on the share: $left"; exit 1; }
echo "uninstalled from a share"
