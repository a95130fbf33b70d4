"""Shared by the build's post-link tools: where the fields they change sit in a PE32+ file, and the
header checksum."""
import struct

# The optional header's CheckSum field and the certificate table's directory entry, as offsets from the
# start of the optional header of a PE32+ image.
CHECKSUM_FIELD = 64
CERTIFICATE_ENTRY = 112 + 4 * 8


def optional_header(data):
    """File offset of the optional header of a PE32+ image; fails on anything else."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    if struct.unpack_from("<H", data, pe + 24)[0] != 0x20B:
        raise ValueError("only PE32+ images are handled")
    return pe + 24


def checksum(data, field):
    """The PE header checksum: 16-bit words summed with end-around carry, the field itself left out,
    plus the file's length."""
    body = bytes(data[:field]) + b"\0\0\0\0" + bytes(data[field + 4:])
    words = memoryview(body + b"\0" * (len(body) % 2)).cast("H")
    total = sum(words)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def write_checksum(data):
    field = optional_header(data) + CHECKSUM_FIELD
    struct.pack_into("<I", data, field, checksum(data, field))
