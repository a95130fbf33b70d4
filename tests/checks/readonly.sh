#!/usr/bin/env bash
# An installation over an application file that cannot be written: Meterlyn.exe of an earlier
# installation, read-only. Wine lets root write read-only files, so the file is also made immutable
# (chattr +i), which refuses root as Windows refuses everyone. The Windows-side test
# (prepared_install.exe, its ReadOnly tests) installs into that folder. Where the immutable flag cannot
# be set, the check reports a skip (77), never a pass.
set -euo pipefail
. "$(dirname "$0")/../prepared/run.sh"
: "${WINEPREFIX:?run through ./test}" "${METERLYN_BIN:?}"

base="$WINEPREFIX/drive_c/ro-target"
app="$base/Meterlyn/Meterlyn.exe"
cleanup() {
    chattr -i "$app" 2>/dev/null || true
    rm -rf "$base"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

mkdir -p "$base/Meterlyn"
printf 'application of an earlier installation' >"$app"
chmod a-w "$app" # what Wine shows as the read-only attribute
if ! err=$(chattr +i "$app" 2>&1); then
    echo "SKIP: cannot make a file immutable here: $err"
    exit 77
fi

export METERLYN_READONLY_DIR='C:\ro-target\Meterlyn'
run_prepared 'ReadOnly.*' read-only
[ "$(cat "$app")" = 'application of an earlier installation' ] || { echo "the read-only file changed"; exit 1; }
echo "read-only application file: alert shown, file unchanged"
