#!/usr/bin/env bash
# An installation over an application file that cannot be written: Meterlyn.exe of an earlier
# installation, once read-only, once without the read-only mark but not the user's to write (an
# administrator's copy in a protected folder). Wine lets root write read-only files, so both files are
# also made immutable (chattr +i), which refuses root as Windows refuses everyone; the second keeps its
# write permission bits, which Wine shows as no read-only mark. The Windows-side test
# (prepared_install.exe, its ReadOnly tests) installs into those folders, and sweeps them as the
# uninstaller does. Where the immutable flag cannot be set, the check reports a skip (77), never a pass.
set -euo pipefail
. "$(dirname "$0")/../prepared/run.sh"
: "${WINEPREFIX:?run through ./test}" "${METERLYN_BIN:?}"

base="$WINEPREFIX/drive_c/ro-target"
readonly_app="$base/Meterlyn/Meterlyn.exe"
denied_app="$base/Denied/Meterlyn.exe"
content='application of an earlier installation'
cleanup() {
    chattr -i "$readonly_app" "$denied_app" 2>/dev/null || true
    rm -rf "$base"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

mkdir -p "$base/Meterlyn" "$base/Denied"
printf '%s' "$content" >"$readonly_app"
printf '%s' "$content" >"$denied_app"
chmod a-w "$readonly_app" # what Wine shows as the read-only attribute
for app in "$readonly_app" "$denied_app"; do
    if ! err=$(chattr +i "$app" 2>&1); then
        echo "SKIP: cannot make a file immutable here: $err"
        exit 77
    fi
done

export METERLYN_READONLY_DIR='C:\ro-target\Meterlyn' METERLYN_DENIED_DIR='C:\ro-target\Denied'
run_prepared 'ReadOnly.ApplicationFileThatCannotBeWritten*' read-only
run_prepared 'ReadOnly/Sweep.*/read_only' 'read-only sweep' may-skip
run_prepared 'ReadOnly/Sweep.*/not_the_users_to_delete' 'protected sweep' may-skip
for app in "$readonly_app" "$denied_app"; do
    [ "$(cat "$app")" = "$content" ] || { echo "$app changed"; exit 1; }
done
echo "read-only and protected application files: alert shown at once, files unchanged; the sweep gave up at once on each file whose delete was refused"
for what in "${prepared_skips[@]}"; do echo "SKIPPED: the $what test (see above)"; done
