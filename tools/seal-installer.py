#!/usr/bin/env python3
"""Seals a linked installer, in place, as the last change to its file before signing.

    seal-installer.py EXE
    seal-installer.py --check EXE

With --check it changes nothing and fails unless EXE's record holds as the installer checks it before it
writes anything (installer/setup/integrity.cpp): after signing, the build asks so of the signed file.

1. Marks the image to run from the page file when it is started from removable media or a network
   share (IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP, IMAGE_FILE_NET_RUN_FROM_SWAP): Windows copies it first,
   so a stick pulled or a share dropped mid-install cannot fault a read of the lazily mapped payload.
2. Records what the installer checks of its own file before it writes anything
   (installer/setup/integrity.cpp), in the DOS header's reserved words e_res2, which the loader ignores:

       0x28  "MLCK"
       0x2C  the file's length (u32, little-endian)
       0x30  the CRC-32 (zlib's) of the file's bytes, less the four places below
       0x34  e_lfanew again, so that a damaged e_lfanew cannot move the places left out unnoticed

   Left out of the CRC: these 16 bytes, and what Authenticode signing changes (the header CheckSum, the
   certificate table's directory entry, the certificate table appended after the recorded length). A
   signed installer keeps a valid record, and one whose signature is removed is this file again.
3. Computes the header checksum anew.
"""
import struct
import sys
import zlib

from peimage import CERTIFICATE_ENTRY, CHECKSUM_FIELD, optional_header, write_checksum

RECORD, RECORD_SIZE, MAGIC = 0x28, 16, b"MLCK"
RUN_FROM_SWAP = 0x0400 | 0x0800


def fail(text):
    sys.exit(f"seal-installer: {text}")


def sealed_crc(data, optional, length):
    """The CRC-32 of data[:length], less the record and the places that signing changes."""
    skipped = sorted([(RECORD, RECORD_SIZE), (optional + CHECKSUM_FIELD, 4), (optional + CERTIFICATE_ENTRY, 8)])
    crc, pos = 0, 0
    for start, size in skipped:
        crc = zlib.crc32(data[pos:start], crc)
        pos = start + size
    return zlib.crc32(data[pos:length], crc)


def check(path, data, optional):
    """What the installer asks of its own file: the record, the length it names, past it nothing or
    exactly the certificate table its directory entry names, and the CRC over the rest."""
    if data[RECORD:RECORD + 4] != MAGIC:
        fail(f"{path} carries no seal record")
    length, crc, pe = struct.unpack_from("<III", data, RECORD + 4)
    if pe != optional - 24:
        fail(f"{path}: the seal record's e_lfanew is not the header's")
    if length > len(data):
        fail(f"{path} is shorter than its seal record says")
    table_at, table_size = struct.unpack_from("<II", data, optional + CERTIFICATE_ENTRY)
    beyond = len(data) - length
    if (table_at, table_size) != ((length, beyond) if beyond else (0, 0)):
        fail(f"{path}: past the sealed length there is more than the certificate table")
    if sealed_crc(data, optional, length) != crc:
        fail(f"{path}: the sealed bytes changed (CRC-32 differs from the record)")


def main():
    checking = len(sys.argv) == 3 and sys.argv[1] == "--check"
    if len(sys.argv) != 2 and not checking:
        fail("usage: seal-installer.py [--check] EXE")
    path = sys.argv[-1]
    data = bytearray(open(path, "rb").read())
    try:
        optional = optional_header(data)
    except ValueError as e:
        fail(f"{path}: {e}")
    if checking:
        check(path, data, optional)
        return
    if any(data[optional + CERTIFICATE_ENTRY:optional + CERTIFICATE_ENTRY + 8]):
        fail(f"{path} is signed already: seal first, sign afterwards")
    if any(data[RECORD:RECORD + RECORD_SIZE]) and data[RECORD:RECORD + 4] != MAGIC:
        fail(f"{path}: the DOS header's reserved words are in use")
    # A certificate table starts on an 8-byte boundary: with the length a multiple of 8, signing appends
    # it right at the recorded length, with no padding in between that would go unchecked. A linked image
    # is a multiple of its file alignment already; a test program with a symbol table may need zeros.
    data += bytes(-len(data) % 8)
    pe = optional - 24
    characteristics = struct.unpack_from("<H", data, pe + 22)[0]
    struct.pack_into("<H", data, pe + 22, characteristics | RUN_FROM_SWAP)

    crc = sealed_crc(data, optional, len(data))
    data[RECORD:RECORD + RECORD_SIZE] = MAGIC + struct.pack("<III", len(data), crc, pe)
    # The header checksum covers the record: computed last.
    write_checksum(data)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
