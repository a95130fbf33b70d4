#!/usr/bin/env bash
# Two builds of MeterlynSetup.exe from the same sources, in different folders, from two source trees at
# different paths (the second a copy with fresh file times), in different time zones, must be byte for
# byte the same file: no time stamp in the PE header or the resources, no build path, a fixed link order.
set -euo pipefail
export LANG=C.UTF-8 LC_ALL=C.UTF-8
src=${METERLYN_SOURCE:?METERLYN_SOURCE names the source folder}
work=$(mktemp -d /tmp/meterlyn-repro.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Debian's python3-pefile belongs to the system interpreter; a private python3 first on PATH lacks it.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3

# The second source tree: same files, another path of another length, file times of now.
copy="$work/second-tree/meterlyn source"
mkdir -p "$copy"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$copy" -m -xf -

# The second build compiles every object itself: no compiler cache, nothing from the first build.
scratch_fresh=1
. "$(dirname "$0")/lib/scratch.sh"
build() { # build SOURCE BUILD_FOLDER TZ: the version of the tests' build, when there is one
    local started=$SECONDS
    scratch_log="$2.log"
    TZ=$3 scratch_configure "$1" "$2" -DMETERLYN_VERSION="${METERLYN_VERSION:-}" && TZ=$3 scratch_build "$2" || {
        cat "$2.log"
        echo "FAIL: build in $2"
        exit 1
    }
    echo "built $2 in $((SECONDS - started)) s"
}
# Under CTest the first build is the one the tests run (METERLYN_BIN, built by ./test just before), which
# saves a whole build; run by hand without METERLYN_BIN, both builds are made here.
two="$work/second-tree/build two (b)"
if [ -n "${METERLYN_BIN:-}" ]; then
    one=$(dirname "$METERLYN_BIN")
else
    one="$work/a"
    build "$src" "$one" UTC
fi
build "$copy" "$two" Asia/Shanghai
exe1="$one/bin/MeterlynSetup.exe"
exe2="$two/bin/MeterlynSetup.exe"
[ -f "$exe1" ] || { echo "FAIL: no $exe1"; exit 1; }

status=0
if grep -qw ccache "$two/CMakeFiles/rules.ninja"; then
    echo "FAIL: the second build compiles through a compiler cache"
    status=1
fi
# Named here so that a leak is reported by what leaked, not only as a differing byte.
for leak in "$src" "$copy" "$one" "$two" "$work"; do
    for exe in "$exe1" "$exe2"; do
        if grep -qaF -- "$leak" "$exe"; then
            echo "FAIL: $exe holds the path $leak"
            status=1
        fi
    done
done

# Time stamps: COFF header, resource directories, export and debug directories must all be 0.
"$py" - "$exe1" <<'EOF' || status=1
import sys, pefile
pe = pefile.PE(sys.argv[1])
bad = []
if pe.FILE_HEADER.TimeDateStamp:
    bad.append(f"COFF header time stamp {pe.FILE_HEADER.TimeDateStamp:#x}")
def walk(d, where):
    if d.struct.TimeDateStamp:
        bad.append(f"resource directory {where} time stamp {d.struct.TimeDateStamp:#x}")
    for e in d.entries:
        if hasattr(e, "directory"):
            walk(e.directory, f"{where}/{e.name or e.id}")
if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
    walk(pe.DIRECTORY_ENTRY_RESOURCE, "")
if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") and pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp:
    bad.append("export directory time stamp")
for d in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
    bad.append(f"debug directory entry of type {d.struct.Type}")
for b in bad:
    print("FAIL:", b)
sys.exit(1 if bad else 0)
EOF

if ! cmp -s "$exe1" "$exe2"; then
    status=1
    echo "FAIL: the two builds differ ($(stat -c %s "$exe1") and $(stat -c %s "$exe2") bytes)"
    # Which sections the differing bytes fall in, to say where to look.
    "$py" - "$exe1" "$exe2" <<'EOF'
import sys, pefile
a, b = (open(p, "rb").read() for p in sys.argv[1:3])
pe = pefile.PE(data=a)
where = {}
for i in range(min(len(a), len(b))):
    if a[i] != b[i]:
        name = "headers"
        for s in pe.sections:
            if s.PointerToRawData <= i < s.PointerToRawData + s.SizeOfRawData:
                name = s.Name.rstrip(b"\0").decode()
        where.setdefault(name, [i, 0])[1] += 1
for name, (first, count) in where.items():
    print(f"  {name}: {count} bytes differ, first at offset {first:#x}")
EOF
fi
[ "$status" = 0 ] && echo "reproducible: $(stat -c %s "$exe1") bytes, sha256 $(sha256sum "$exe1" | cut -c1-16)"
exit "$status"
