#!/usr/bin/env bash
# The committed case folding table is what tools/make-casefold.py makes from the Unicode data kept with
# the tools (tools/unicode): nobody edited it by hand, and it matches the data it names, whatever Unicode
# version the machine's own unicode-data has.
set -euo pipefail
cd "${METERLYN_SOURCE:?}"
data=tools/unicode/CaseFolding-15.0.0.txt
made=$(mktemp)
trap 'rm -f "$made"' EXIT
python3 tools/make-casefold.py "$data" "$made"
diff -u installer/sys/casefold.h "$made" || { echo "installer/sys/casefold.h differs from what tools/make-casefold.py makes"; exit 1; }
echo "installer/sys/casefold.h is what tools/make-casefold.py makes from $(head -1 "$data" | tr -d '# ')"
