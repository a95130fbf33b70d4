#!/usr/bin/env python3
"""Prints the file version from the fixed part of an executable's version block, as four numbers
joined by dots; prints nothing, and says why on stderr, when the file has no version block or is no
Windows executable. Exits non-zero only when the file cannot be read.

    payload-version.py EXE
"""
import sys

try:
    import pefile
except ImportError:
    sys.exit(f"{sys.executable} has no pefile module (Debian's python3-pefile)")


def main(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.exit(str(e))
    try:
        pe = pefile.PE(data=data)
    except pefile.PEFormatError as e:
        print(f"not a Windows executable: {e}", file=sys.stderr)
        return
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        print("no version resource", file=sys.stderr)
        return
    ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
    print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")


if __name__ == "__main__":
    main(sys.argv[1])
