#!/usr/bin/env bash
# An installation onto a disk that fills up while the application file is written. A small tmpfs is
# mounted here and mapped to a free drive letter of the prefix, and the Windows-side test
# (prepared_install.exe, its DiskFull tests) installs onto it. Mounting needs root or CAP_SYS_ADMIN:
# where it is not permitted the check reports a skip (77), never a pass.
set -euo pipefail
. "$(dirname "$0")/../prepared/run.sh"
: "${WINEPREFIX:?run through ./test}" "${METERLYN_BIN:?}" "${METERLYN_STANDIN:?}"

mnt=$(mktemp -d /tmp/mt-diskfull.XXXXXX)
link=""
mounted=""
cleanup() {
    [ -z "$link" ] || rm -f "$link"
    if [ -n "$mounted" ]; then umount "$mnt" 2>/dev/null || umount -l "$mnt" || true; fi
    rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# Room for one whole installation (the application and the installer's copy of itself), so that the
# test can free the disk and install again; the test fills it up with a file of its own first.
size_k=$((($(stat -c %s "$METERLYN_STANDIN") + $(stat -c %s "$METERLYN_BIN/MeterlynSetup.exe")) / 1024 + 256))
if ! err=$(mount -t tmpfs -o "size=${size_k}k,mode=0755" tmpfs "$mnt" 2>&1); then
    echo "SKIP: cannot mount a tmpfs here: $err"
    exit 77
fi
mounted=1

# The first free letter from M on; ln fails if another claimed it meanwhile.
letter=""
for l in m n o p q r s t u v w x y; do
    if ln -s "$mnt" "$WINEPREFIX/dosdevices/$l:" 2>/dev/null; then
        letter=$l
        link="$WINEPREFIX/dosdevices/$l:"
        break
    fi
done
[ -n "$letter" ] || { echo "no free drive letter in the prefix"; exit 1; }
drive="${letter^^}:"
echo "tmpfs of ${size_k} KiB at $mnt as $drive"

export METERLYN_DISKFULL_DRIVE="$drive"
run_prepared 'DiskFull.*' full-disk
