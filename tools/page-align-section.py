#!/usr/bin/env python3
"""Moves one section's bytes in a linked PE file to a page boundary of the file, in place.

    page-align-section.py EXE SECTION

The linker aligns section data in the file to 512 bytes only. Wine maps a section of an image
straight from the file (lazily, page by page) only when its file offset is a multiple of the page
size, and otherwise reads the whole section into memory as the process starts: for the installer's
multi-megabyte payload that read is most of the time between start and the first paint. Windows
maps sections lazily either way; the file stays a valid image with either layout.

The section's data and everything after it in the file move by the same few zero bytes (less than a
page); the section table follows them and the header checksum is computed anew. A file without the
section is left as it is. Refuses a file with
a symbol table, a certificate or debug data, whose file offsets it would have to follow as well.
"""
import struct
import sys

from peimage import write_checksum

PAGE = 0x1000


def fail(text):
    sys.exit(f"page-align-section: {text}")


def main():
    if len(sys.argv) != 3:
        fail("usage: page-align-section.py EXE SECTION")
    path, name = sys.argv[1], sys.argv[2].encode()
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail(f"{path} is not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic != 0x20B:
        fail("only PE32+ images are handled")
    symbols = struct.unpack_from("<I", data, pe + 12)[0]
    directories = optional + 112
    certificate = struct.unpack_from("<II", data, directories + 4 * 8)
    debug = struct.unpack_from("<II", data, directories + 6 * 8)
    if symbols or any(certificate) or any(debug):
        fail("symbol table, certificate or debug data present: strip first, sign afterwards")
    table = optional + optional_size
    headers = [table + 40 * i for i in range(sections)]
    target = [h for h in headers if data[h:h + 8].rstrip(b"\0") == name]
    if not target:
        return  # the linker leaves out a section without bytes (an empty payload): nothing to move
    start = struct.unpack_from("<I", data, target[0] + 20)[0]
    pad = -start % PAGE
    if pad:
        for h in headers:
            raw = struct.unpack_from("<I", data, h + 20)[0]
            if raw >= start:
                struct.pack_into("<I", data, h + 20, raw + pad)
        data[start:start] = bytes(pad)
    write_checksum(data)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
