#!/usr/bin/env bash
# The committed case folding table is what tools/make-casefold.py makes from Unicode's CaseFolding.txt
# (Debian's unicode-data): nobody edited it by hand, and it matches the data it names.
set -euo pipefail
cd "${METERLYN_SOURCE:?}"
data=/usr/share/unicode/CaseFolding.txt
[ -f "$data" ] || { echo "skipped: $data is missing (Debian package unicode-data)"; exit 77; }
made=$(mktemp)
trap 'rm -f "$made"' EXIT
python3 tools/make-casefold.py "$data" "$made"
diff -u installer/sys/casefold.h "$made" || { echo "installer/sys/casefold.h differs from what tools/make-casefold.py makes"; exit 1; }
echo "installer/sys/casefold.h is what tools/make-casefold.py makes from $(head -1 "$data" | tr -d '# ')"
