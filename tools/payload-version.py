#!/usr/bin/env python3
"""Prints the file version from the fixed part of an executable's version block, as four numbers
joined by dots; prints nothing, and says why on stderr, when the file has no version block. A file that
is no 64-bit Windows program (GUI or console) is no application to install: the script then says what
the file is on stderr and exits with status 2. Other non-zero statuses: the file cannot be read.

    payload-version.py EXE
"""
import sys

try:
    import pefile
except ImportError:
    sys.exit(f"{sys.executable} has no pefile module (Debian's python3-pefile)")

MACHINES = {0x14C: "a 32-bit (x86) program", 0x1C4: "a 32-bit ARM program", 0xAA64: "an ARM64 program",
            0x200: "an Itanium program"}
SUBSYSTEMS = {1: "a driver or native program", 10: "an EFI application", 11: "an EFI boot driver",
              12: "an EFI runtime driver", 14: "an Xbox program", 16: "a Windows boot application"}


def what(pe, size):
    """What the file is, when it is no 64-bit Windows GUI or console program; None when it is one."""
    header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    if header.Machine != 0x8664 or optional.Magic != 0x20B:
        return MACHINES.get(header.Machine, f"a program for another processor (machine {header.Machine:#x})")
    if header.Characteristics & 0x2000:  # IMAGE_FILE_DLL
        return "a DLL"
    if not header.Characteristics & 0x0002:  # IMAGE_FILE_EXECUTABLE_IMAGE
        return "not marked as an executable image (an unfinished link?)"
    if optional.Subsystem not in (2, 3):  # IMAGE_SUBSYSTEM_WINDOWS_GUI, _CUI
        return SUBSYSTEMS.get(optional.Subsystem, f"of subsystem {optional.Subsystem}") + \
            ", not a GUI or console program"
    # pefile reads a file cut short without complaint; Windows would refuse to load it.
    end = max([optional.SizeOfHeaders] + [s.PointerToRawData + s.SizeOfRawData for s in pe.sections])
    if end > size:
        return f"a truncated program ({size} bytes where its sections need {end})"
    return None


def main(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.exit(str(e))
    try:
        pe = pefile.PE(data=data)
    except pefile.PEFormatError as e:
        print(f"not a PE file ({e})", file=sys.stderr)
        sys.exit(2)
    refused = what(pe, len(data))
    if refused:
        print(refused, file=sys.stderr)
        sys.exit(2)
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        print("no version resource", file=sys.stderr)
        return
    ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
    print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}")


if __name__ == "__main__":
    main(sys.argv[1])
