#!/usr/bin/env bash
# The C++ sources follow .clang-format (clang-format 14, Debian's): prints what differs.
set -euo pipefail
cd "${METERLYN_SOURCE:?}"
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find installer tests tools bench -name '*.cpp' -o -name '*.h')
clang-format --dry-run -Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
