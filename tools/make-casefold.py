#!/usr/bin/env python3
"""Writes installer/sys/casefold.h, the simple case folding table, from Unicode's CaseFolding.txt.

Simple case folding is the file's C and S entries: each maps one code point to one code point. The
table holds them as ranges sorted by their first code point: a range maps `count` code points, either
consecutive (pairs 0) or every second one (pairs 1, the alternating upper/lower pairs of many Latin,
Greek and Cyrillic blocks), each to itself plus `delta`. About 1,450 mappings become about 200 ranges
of 8 bytes, which the installer searches by bisection.

Usage: tools/make-casefold.py [CaseFolding.txt [OUTPUT]]
  default input tools/unicode/CaseFolding-15.0.0.txt, the Unicode data kept beside this script (the
  table does not change with the machine's Unicode version: moving to a newer one is a change of its
  own), default output installer/sys/casefold.h beside this script's repo; OUTPUT "-" writes to
  standard output.
Plain python3 only, so anyone can regenerate the committed file and compare.
"""
import os
import sys

MAX_COUNT = (1 << 10) - 1  # width of the count field below


def read_folding(path):
    version = ""
    mapping = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not version and line.startswith("# CaseFolding-"):
                version = line[len("# CaseFolding-") :].strip().removesuffix(".txt")
            fields = [x.strip() for x in line.split("#")[0].split(";")]
            if len(fields) < 3 or fields[1] not in ("C", "S"):
                continue
            mapping[int(fields[0], 16)] = int(fields[2], 16)
    if not mapping:
        sys.exit(f"{path}: no C or S entries")
    return version, mapping


def make_ranges(mapping):
    """Greedy runs of equal delta, step 1 or 2: [first, count, step, delta]."""
    ranges = []
    for c in sorted(mapping):
        delta = mapping[c] - c
        if ranges:
            r = ranges[-1]
            last = r[0] + (r[1] - 1) * r[2]
            step = c - last if r[1] == 1 else r[2]
            if r[3] == delta and c - last == step and step in (1, 2) and r[1] < MAX_COUNT:
                r[1] += 1
                r[2] = step
                continue
        ranges.append([c, 1, 1, delta])
    return ranges


def expand(ranges):
    return {f + i * s: f + i * s + d for f, n, s, d in ranges for i in range(n)}


def render(version, ranges):
    out = [
        f"// Unicode {version} simple case folding (CaseFolding.txt, entries C and S), made by",
        "// tools/make-casefold.py: regenerate rather than edit. A range maps count code points from first,",
        "// consecutive (pairs 0) or every second one (pairs 1), each to itself plus delta; sorted by first.",
        "#pragma once",
        "#include <cstdint>",
        "",
        "struct FoldRange {",
        "    uint32_t first : 21;",
        "    uint32_t count : 10;",
        "    uint32_t pairs : 1;",
        "    int32_t delta;",
        "};",
        "",
        "inline constexpr FoldRange foldRanges[] = {",
    ]
    rows = [(f"{{0x{f:05X}, {n}, {s - 1}, {d}}},", f"U+{f:04X} -> U+{f + d:04X}") for f, n, s, d in ranges]
    width = max(len(code) for code, _ in rows)
    out += [f"    {code.ljust(width)} // {note}" for code, note in rows]
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "unicode", "CaseFolding-15.0.0.txt")
    dst = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "installer", "sys", "casefold.h")
    version, mapping = read_folding(src)
    ranges = make_ranges(mapping)
    if expand(ranges) != mapping:
        sys.exit("internal error: the ranges do not reproduce the mapping")
    text = render(version, ranges)
    if dst == "-":
        sys.stdout.write(text)
    else:
        with open(dst, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
