#!/usr/bin/env bash
# Where the installer's version comes from, on scratch builds of the installer alone (one build folder,
# configured again for each case, so that a case rebuilds little more than the version):
# - the application's own version block: a stand-in of file version 2.0.5.0 gives an installer whose
#   version block (both languages) says 2.0.5, which shows v2.0.5 in its header and registers 2.0.5
#   when installed by clicks, and whose release target leaves MeterlynSetup-2.0.5.exe and its sum;
# - METERLYN_VERSION=3.1.4 over the same application: 3.1.4 in the version block, the header and the
#   registration, also by Update over the 2.0.5 installation, whose page showed both versions;
# - METERLYN_VERSION values of another form fail the configure step, naming the variable and the value;
# - an application without a version block: the default version (the stand-in's), and configure says so.
set -euo pipefail
export LANG=C.UTF-8 LC_ALL=C.UTF-8
src=${METERLYN_SOURCE:?} bin=${METERLYN_BIN:?}
standins="$(dirname "$bin")/standins"
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
work=$(mktemp -d /tmp/meterlyn-version.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "FAIL: no Wine session (WINEPREFIX, DISPLAY): run through ./test"
    exit 1
fi
. "$(dirname "$0")/lib/scratch.sh"
bld="$work/build"
exe="$bld/bin/MeterlynSetup.exe"
scratch_log="$work/log"
started=$SECONDS

# configure CASE ARGS...: configures the scratch folder, its output in $work/CASE.out.
configure() {
    local name=$1
    shift
    scratch_log="$work/$name.out" scratch_configure "$src" "$bld" "$@"
}
build() { scratch_build "$bld" "$@" || { tail -30 "$scratch_log"; exit 1; }; }
says() { grep -qF -- "$2" "$work/$1.out" || fail "$1: the configure output does not say \"$2\": $(grep -i version "$work/$1.out")"; }
# blocks VERSION: the resources check's version-block cases on the scratch installer.
blocks() {
    METERLYN_BIN="$bld/bin" METERLYN_VERSION=$1 "$py" "$src/tests/checks/resources.py" \
        Resources.test_version_blocks Resources.test_resource_sizes >"$work/blocks.log" 2>&1 ||
        { cat "$work/blocks.log"; fail "version block of $1"; }
}
# clicks VERSION GTEST_FILTER [ENV...]: the version's UI tests on the scratch installer under Wine.
clicks() {
    local version=$1 filter=$2
    shift 2
    env METERLYN_BIN="$bld/bin" METERLYN_STANDIN="$standins/2.0.5.0/Meterlyn.exe" METERLYN_VERSION="$version" "$@" \
        wine "$bin/e2e_version.exe" --gtest_filter="$filter" </dev/null >"$work/clicks.log" 2>&1 ||
        { cat "$work/clicks.log"; fail "UI tests of $version"; }
}

# 1. The application's version: 2.0.5.0 gives 2.0.5.
configure from-application -DMETERLYN_PAYLOAD="$standins/2.0.5.0/Meterlyn.exe" -DMETERLYN_VERSION= ||
    { cat "$work/from-application.out"; exit 1; }
says from-application "Meterlyn version 2.0.5, from the file version of $standins/2.0.5.0/Meterlyn.exe"
build release
blocks 2.0.5
(cd "$bld/release" && [ "$(ls)" = "$(printf 'MeterlynSetup-2.0.5.exe\nMeterlynSetup-2.0.5.exe.sha256')" ] &&
    sha256sum --quiet -c MeterlynSetup-2.0.5.exe.sha256) || fail "release: $(ls "$bld/release")"
cmp -s "$bld/release/MeterlynSetup-2.0.5.exe" "$exe" || fail "the release is not the installer built"
clicks 2.0.5 'Version.InTheHeader*'
cp "$exe" "$work/MeterlynSetup-2.0.5.exe"
echo "2.0.5 from the application: $((SECONDS - started)) s"

# 2. METERLYN_VERSION over the same application, also by Update over the 2.0.5 installation.
configure given -DMETERLYN_VERSION=3.1.4 || { cat "$work/given.out"; exit 1; }
says given "Meterlyn version 3.1.4, from METERLYN_VERSION"
build release
blocks 3.1.4
[ -f "$bld/release/MeterlynSetup-3.1.4.exe" ] && [ ! -e "$bld/release/MeterlynSetup-2.0.5.exe" ] ||
    fail "release of 3.1.4: $(ls "$bld/release")"
clicks 3.1.4 '*' METERLYN_EARLIER_SETUP="$work/MeterlynSetup-2.0.5.exe" METERLYN_EARLIER_VERSION=2.0.5
echo "3.1.4 given: $((SECONDS - started)) s"

# 3. Values of another form: the configure step fails and names the variable and the value.
for bad in abc 1.2.3.4.5 1.70000.0 1..2 -1 v1.2; do
    if configure bad -DMETERLYN_VERSION="$bad"; then
        fail "METERLYN_VERSION=\"$bad\" was accepted"
    else
        grep -qF "METERLYN_VERSION is \"$bad\"" "$work/bad.out" || fail "the failure does not name METERLYN_VERSION=\"$bad\": $(grep -A2 'Error' "$work/bad.out")"
    fi
done
# Leading zeros and fewer parts are numbers all the same.
configure padded -DMETERLYN_VERSION=04.00 || fail "METERLYN_VERSION=04.00 refused"
says padded "Meterlyn version 4.0.0, from METERLYN_VERSION"

# 4. No version block: the default, which the development stand-in carries.
default=$("$py" "$src/tools/payload-version.py" "$(dirname "$bin")/standin/Meterlyn.exe")
default=${default%.0}
configure no-block -DMETERLYN_PAYLOAD="$standins/none/Meterlyn.exe" -DMETERLYN_VERSION= ||
    { cat "$work/no-block.out"; exit 1; }
says no-block "Meterlyn version $default, from the default: $standins/none/Meterlyn.exe has no version block"
build
blocks "$default"
echo "version: every case in $((SECONDS - started)) s"
exit "$status"
