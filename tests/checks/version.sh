#!/usr/bin/env bash
# Where the installer's version comes from, on scratch builds of the installer alone (one build folder,
# configured again for each case, so that a case rebuilds little more than the version):
# - the application's own version block: a stand-in of file version 2.0.5.0 gives an installer whose
#   version block (both languages) says 2.0.5, which shows v2.0.5 in its header and registers 2.0.5
#   when installed by clicks, and whose release target leaves MeterlynSetup-2.0.5.exe and its sum;
# - METERLYN_VERSION=3.1.4 over the same application: 3.1.4 in the version block, the header and the
#   registration, also by Update over the 2.0.5 installation, whose page showed both versions;
# - METERLYN_VERSION values of another form fail the configure step, naming the variable and the value;
# - a METERLYN_PAYLOAD that is no 64-bit Windows program (a text file, a DLL, a 32-bit program, an EFI
#   application, a program cut short) fails the configure step, naming the variable, the file and what it
#   is, also when METERLYN_VERSION is given; a 64-bit console program is accepted;
# - an application without a version block: the default version (the stand-in's), and configure warns.
# Each case checks the manifest's assembly identity too, which carries the same version.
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
        Resources.test_version_blocks Resources.test_resource_sizes Resources.test_manifest >"$work/blocks.log" 2>&1 ||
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

# 4. Payloads that are no application to install: the configure step fails, names METERLYN_PAYLOAD, the
# file and what it is. Made here from the stand-in (pefile rewrites one header field of a copy), a DLL of
# the test tools, and a 32-bit program of bare bytes (no 32-bit toolchain is needed).
odd="$work/payloads"
mkdir -p "$odd"
standin="$(dirname "$bin")/standin/Meterlyn.exe"
printf 'Meterlyn 1.2.22\n' >"$odd/Meterlyn.txt"
head -c 4096 "$standin" >"$odd/cut-short.exe"
"$py" - "$standin" "$odd" <<'EOF2'
import struct, sys, pefile
standin, out = sys.argv[1:3]
for name, subsystem in (("efi.exe", 10), ("console.exe", 3)):
    pe = pefile.PE(standin)
    pe.OPTIONAL_HEADER.Subsystem = subsystem
    pe.write(filename=f"{out}/{name}")
# A 32-bit GUI program: headers, one section of code that returns.
optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 0, 0, 0x200, 0, 0, 0x1000, 0x1000, 0,
                       0x400000, 0x1000, 0x200, 4, 0, 0, 0, 4, 0, 0, 0x2000, 0x200, 0, 2, 0,
                       0x100000, 0x1000, 0x100000, 0x1000, 0, 16) + bytes(16 * 8)
head = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + b"PE\0\0" + \
    struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, len(optional), 0x0102) + optional + \
    struct.pack("<8sIIIIIIHHI", b".text", 0x1000, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
with open(f"{out}/x86.exe", "wb") as f:
    f.write(head.ljust(0x200, b"\0") + b"\xC3".ljust(0x200, b"\0"))
EOF2
refusals=(
    "a text file|$odd/Meterlyn.txt|not a PE file|"
    "an empty file|$src/tests/fixtures/empty-payload|not a PE file|"
    "a DLL|${METERLYN_TOOLS:?}/planted.dll|a DLL|"
    "a DLL with METERLYN_VERSION given|$METERLYN_TOOLS/planted.dll|a DLL|3.1.4"
    "a 32-bit program|$odd/x86.exe|a 32-bit (x86) program|"
    "an EFI application|$odd/efi.exe|an EFI application, not a GUI or console program|"
    "a program cut short|$odd/cut-short.exe|a truncated program|"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r name file what given <<<"$row"
    if configure refused -DMETERLYN_PAYLOAD="$file" -DMETERLYN_VERSION="$given"; then
        fail "$name: METERLYN_PAYLOAD=$file was accepted"
    else
        # CMake wraps the lines of an error: the text is looked for with its line breaks as blanks.
        tr -s ' \n' ' ' <"$work/refused.out" | grep -qF "METERLYN_PAYLOAD is $file, which is $what" ||
            fail "$name: the failure does not say \"METERLYN_PAYLOAD is $file, which is $what\": $(grep -A3 'Error' "$work/refused.out")"
    fi
done
configure console -DMETERLYN_PAYLOAD="$odd/console.exe" -DMETERLYN_VERSION= || fail "a 64-bit console program refused: $(grep -A3 'Error' "$work/console.out")"
echo "payloads refused: $((SECONDS - started)) s"

# 5. No version block: the default, which the development stand-in carries.
default=$("$py" "$src/tools/payload-version.py" "$standin")
default=${default%.0}
configure no-block -DMETERLYN_PAYLOAD="$standins/none/Meterlyn.exe" -DMETERLYN_VERSION= ||
    { cat "$work/no-block.out"; exit 1; }
says no-block "Meterlyn version $default, from the default: $standins/none/Meterlyn.exe has no version block"
says no-block "CMake Warning"
build
blocks "$default"
echo "version: every case in $((SECONDS - started)) s"
exit "$status"
