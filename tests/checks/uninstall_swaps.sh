#!/usr/bin/env bash
# The uninstall never reaches through a link, not even one made while it works. No link can be made from
# inside Wine, so this side makes them, inside the prefix, when the Windows-side tests ask: for a step
# NAME, once $root/NAME.go exists it makes the change and creates $root/NAME.done. The steps: the
# install folder moved and linked back (linked), a subfolder swapped for a link while the sweep waits
# on a held file (sweep), the removal shell's file name swapped for a link (shell). Beside them, two
# drives whose roots take a new folder (M:) or nothing at all (N:, immutable where that can be set).
set -euo pipefail
: "${WINEPREFIX:?run through ./test}" "${METERLYN_BIN:?}"
name="mt-swaps-$$"
root="$WINEPREFIX/drive_c/$name"
locked="$root/drive-n"
cleanup() {
    chattr -i "$locked" 2>/dev/null || true
    rm -f "$WINEPREFIX/dosdevices/m:" "$WINEPREFIX/dosdevices/n:"
    rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
mkdir -p "$root/drive-m" "$locked/Meterlyn"
ln -s "$root/drive-m" "$WINEPREFIX/dosdevices/m:"
ln -s "$locked" "$WINEPREFIX/dosdevices/n:"
export METERLYN_SWAP_LOCKED_ROOT=0
if chattr +i "$locked" 2>/dev/null; then METERLYN_SWAP_LOCKED_ROOT=1; fi
export METERLYN_SWAP_ROOT="C:\\$name"

# serve STEP COMMAND...: waits (at most two minutes) for STEP.go, runs the command, answers STEP.done.
serve() {
    local step=$1
    shift
    for _ in $(seq 6000); do
        if [ -e "$root/$step.go" ]; then
            "$@"
            touch "$root/$step.done"
            return 0
        fi
        sleep 0.02
    done
}
linkInstallFolder() {
    mkdir -p "$root/moved/sub"
    echo -n mine >"$root/moved/notes.txt"
    echo -n deep >"$root/moved/sub/deep.txt"
    mv "$root/Apps/Meterlyn/"* "$root/moved/"
    rmdir "$root/Apps/Meterlyn"
    ln -s "$root/moved" "$root/Apps/Meterlyn"
}
swapSubfolder() {
    rm -rf "$root/sweep/Programs/Meterlyn/b/c"
    ln -s "$root/sweep/mine" "$root/sweep/Programs/Meterlyn/b/c"
}
swapShellsName() {
    local f
    f=$(compgen -G "$root/shell/Local/Programs/Meterlyn-*/uninstall.tmp" | head -n 1)
    [ -n "$f" ] || { echo "no file aside"; return 0; }
    mv "$f" "$root/shell-self"
    ln -s "$root/shell/mine" "$f"
}
run() { # run EXE FILTER: the test must really run and pass, not skip
    local out
    out=$(wine "$METERLYN_BIN/$1" --gtest_filter="$2" </dev/null) || { echo "$out"; return 1; }
    echo "$out"
    grep -q '^\[  PASSED  \] 1 test' <<<"$out" && ! grep -q '^\[  SKIPPED \]' <<<"$out"
}

serve linked linkInstallFolder &
run e2e_uninstall.exe 'Uninstall.AnInstallFolderMadeALinkKeepsWhatItLeadsTo'
wait
# Seen from Linux as well: the user's files are there, ours are gone, the link stays.
[ "$(cat "$root/moved/notes.txt")" = mine ] && [ "$(cat "$root/moved/sub/deep.txt")" = deep ]
[ -L "$root/Apps/Meterlyn" ] && [ ! -e "$root/moved/Meterlyn.exe" ]

serve sweep swapSubfolder &
run unit_uninstall.exe 'UninstallWorker.ASubfolderSwappedForALinkWhileTheSweepWaitsKeepsWhatItLeadsTo'
wait
[ -L "$root/sweep/Programs/Meterlyn/b/c" ] && [ -f "$root/sweep/mine/keep.txt" ]

serve shell swapShellsName &
run e2e_uninstall.exe 'Uninstall.TheShellsNameMadeAFolderOrALinkKeepsWhatItHolds'
wait
[ -f "$root/shell/mine/keep.txt" ] && [ -f "$root/shell/mine/inner/keep2.txt" ] && [ -f "$root/shell-self" ]

out=$(wine "$METERLYN_BIN/e2e_uninstall.exe" --gtest_filter='Uninstall.AFolderDirectlyUnderADrivesRootGoesOrIsNamed' </dev/null)
echo "$out"
grep -q '^\[  PASSED  \] 1 test' <<<"$out"
[ -z "$(ls -A "$root/drive-m")" ] || { echo "M:\\ is not empty"; exit 1; }
if [ "$METERLYN_SWAP_LOCKED_ROOT" != 1 ]; then
    echo "SKIP: the root that takes nothing: cannot make a folder immutable here"
    exit 77
fi
echo "nothing behind a link was touched"
