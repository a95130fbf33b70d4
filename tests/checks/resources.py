#!/usr/bin/env python3
"""The finished installer's resources and headers, read with pefile, zlib and ElementTree (none of
our own code): resource types, names, ids, languages and sizes; the icon group's bytes; the PNG
stream; the version block in both languages; the manifest element by element; PE32+ x86-64 GUI
image."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

import pefile  # Debian's python3-pefile: CTest runs the checks with /usr/bin/python3

SOURCE = os.environ.get("METERLYN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
EXE = os.path.join(os.environ.get("METERLYN_BIN", os.path.join(SOURCE, "build", "bin")), "MeterlynSetup.exe")

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

# The version the build gave the installer (CTest's environment), as text and as its four numbers.
VERSION = os.environ.get("METERLYN_VERSION", "")
VERSION_NUMBERS = ([int(n) for n in VERSION.split(".")] + [0] * 4)[:4] if VERSION else [0] * 4


def version_block_size(text):
    """Bytes of either version block for a version text. The layout is fixed at 732 bytes for a text
    of six characters; another text changes only the two version strings, each a String entry of a
    6-byte header, its key and its value (UTF-16 with a NUL), the key and the entry padded to 4 bytes."""
    def entry(key, chars):
        return (((6 + 2 * (len(key) + 1) + 3) // 4 * 4) + 2 * (chars + 1) + 3) // 4 * 4
    return 732 + sum(entry(k, len(text)) - entry(k, 6) for k in ("FileVersion", "ProductVersion"))

# The icon image's chunks and their data lengths: its size is fixed, so the stream is split this way.
ICON_CHUNKS = [("IHDR", 13), ("IDAT", 32768), ("IDAT", 21222), ("IEND", 0)]

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
# The manifest's assembly identity is the release's version, all four numbers; the manifest's size
# follows that text's length (1,245 bytes with 1.2.22.0).
MANIFEST_IDENTITY = ".".join(str(n) for n in VERSION_NUMBERS)
MANIFEST_SIZE = 1245 + len(MANIFEST_IDENTITY) - len("1.2.22.0")


def resources(pe):
    """{(type, name or id, language): bytes} for every leaf of the resource tree."""
    out = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            key = str(n.name) if n.name is not None else n.id
            for leaf in n.directory.entries:
                data = pe.get_data(leaf.data.struct.OffsetToData, leaf.data.struct.Size)
                out[(t.id, key, leaf.id)] = data
    return out


def png_chunks(data):
    """[(kind, payload)] of a PNG stream, each chunk's CRC verified."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"
    chunks, pos = [], 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        payload = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + payload), f"CRC of {kind!r}"
        chunks.append((kind.decode("ascii"), payload))
        pos += 12 + length
    assert pos == len(data), "bytes after the last chunk"
    return chunks


def png_pixels(data):
    """Unfiltered RGB rows of a 24-bit, non-interlaced PNG."""
    chunks = png_chunks(data)
    width, height = struct.unpack(">II", chunks[0][1][:8])
    raw = zlib.decompress(b"".join(p for k, p in chunks if k == "IDAT"))
    stride, bpp = width * 3, 3
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        ftype, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
            else:
                assert ftype == 0, f"filter type {ftype}"
        rows.append(bytes(line))
        prev = line
    assert pos == len(raw), "image data longer than the picture"
    return rows


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)
        cls.res = resources(cls.pe)

    def test_image_is_gui_x64(self):
        h = self.pe
        self.assertEqual(h.FILE_HEADER.Machine, 0x8664)
        self.assertEqual(h.OPTIONAL_HEADER.Magic, 0x20B)  # PE32+
        self.assertEqual(h.OPTIONAL_HEADER.Subsystem, 2)  # IMAGE_SUBSYSTEM_WINDOWS_GUI

    def test_exactly_these_resources(self):
        # One icon image, one named group, two version blocks, one manifest: MinGW's default manifest
        # or a numbered icon group would show up here as an extra leaf.
        self.assertEqual(sorted(self.res, key=str), sorted([
            (RT_ICON, 1, 0),
            (RT_GROUP_ICON, "APP", 0),
            (RT_VERSION, 1, 1033),
            (RT_VERSION, 1, 2052),
            (RT_MANIFEST, 1, 1033),
        ], key=str))

    def test_resource_sizes(self):
        cases = [
            ("icon image", (RT_ICON, 1, 0), 54059),
            ("icon group", (RT_GROUP_ICON, "APP", 0), 20),
            ("English version block", (RT_VERSION, 1, 1033), version_block_size(VERSION)),
            ("Chinese version block", (RT_VERSION, 1, 2052), version_block_size(VERSION)),
            ("manifest", (RT_MANIFEST, 1, 1033), MANIFEST_SIZE),
        ]
        for name, key, size in cases:
            with self.subTest(name):
                self.assertIn(key, self.res, name)
                self.assertEqual(len(self.res[key]), size, name)

    def test_icon_group_entry(self):
        image = self.res[(RT_ICON, 1, 0)]
        group = self.res[(RT_GROUP_ICON, "APP", 0)]
        self.assertEqual(len(group), 20)
        fields = struct.unpack("<HHHBBBBHHIH", group)
        names = ("reserved", "type", "count", "width", "height", "colours", "entry reserved",
                 "planes", "bit count", "size", "id")
        want = (0, 1, 1, 0, 0, 0, 0, 1, 32, len(image), 1)
        for name, got, expected in zip(names, fields, want):
            self.assertEqual(got, expected, name)

    def test_icon_png_header_and_chunks(self):
        chunks = png_chunks(self.res[(RT_ICON, 1, 0)])
        self.assertEqual([(k, len(p)) for k, p in chunks], ICON_CHUNKS)
        width, height, depth, colour, compression, filt, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
        for name, got, expected in [("width", width, 256), ("height", height, 256), ("bit depth", depth, 8),
                                    ("colour type", colour, 2), ("compression", compression, 0),
                                    ("filter", filt, 0), ("interlace", interlace, 0)]:
            self.assertEqual(got, expected, name)

    def test_icon_is_the_committed_logo(self):
        image = self.res[(RT_ICON, 1, 0)]
        resources_dir = os.path.join(SOURCE, "installer", "resources")
        with open(os.path.join(resources_dir, "meterlyn.png"), "rb") as f:
            self.assertEqual(image, f.read(), "icon differs from meterlyn.png")
        with open(os.path.join(resources_dir, "meterlyn.ico"), "rb") as f:
            ico = f.read()
        self.assertEqual(ico[:22], struct.pack("<HHHBBBBHHII", 0, 1, 1, 0, 0, 0, 0, 1, 32, len(image), 22))
        self.assertEqual(ico[22:], image)
        # The picture: cyan and white marks on a dark tile.
        rows = png_pixels(image)
        pixels = {rows[y][x:x + 3] for y in range(256) for x in range(0, 768, 3)}
        dark = rows[128][20 * 3:21 * 3]
        self.assertLess(max(dark), 100, "tile is not dark")
        self.assertIn(bytes((74, 213, 229)), pixels, "no cyan")
        self.assertIn(bytes((242, 242, 242)), pixels, "no white")

    def test_icon_script_draws_the_committed_picture(self):
        # Same pixels and the same chunk layout from a fresh run of the generator (the bytes inside
        # the stream may differ with another zlib).
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "make-icon.py"), out],
                           check=True, stdout=subprocess.DEVNULL)
            with open(os.path.join(out, "meterlyn.png"), "rb") as f:
                data = f.read()
        self.assertEqual([(k, len(p)) for k, p in png_chunks(data)], ICON_CHUNKS, "generator's chunks")
        self.assertTrue(png_pixels(data) == png_pixels(self.res[(RT_ICON, 1, 0)]), "generator and committed icon differ")

    def test_version_blocks(self):
        self.assertRegex(VERSION, r"^\d+\.\d+\.\d+(\.\d+)?$", "METERLYN_VERSION from the build")
        ms = VERSION_NUMBERS[0] << 16 | VERSION_NUMBERS[1]
        ls = VERSION_NUMBERS[2] << 16 | VERSION_NUMBERS[3]
        strings = [
            (b"CompanyName", b"Ostrel-Team"),
            (b"FileDescription", b"Meterlyn"),
            (b"FileVersion", VERSION.encode()),
            (b"InternalName", b"MeterlynUsage"),
            (b"OriginalFilename", b"Meterlyn.exe"),
            (b"ProductName", b"Meterlyn"),
            (b"ProductVersion", VERSION.encode()),
        ]
        fixed_want = [
            ("Signature", 0xFEEF04BD), ("StrucVersion", 0x00010000),
            ("FileVersionMS", ms), ("FileVersionLS", ls), ("ProductVersionMS", ms), ("ProductVersionLS", ls),
            ("FileFlagsMask", 0x3F), ("FileFlags", 0), ("FileOS", 0x00040004), ("FileType", 1),
            ("FileSubtype", 0), ("FileDateMS", 0), ("FileDateLS", 0),
        ]
        # pefile parses the version leaves in tree order into parallel lists; pair them with languages.
        langs = [lang for (kind, _, lang) in self.res if kind == RT_VERSION]
        self.assertEqual(len(self.pe.FileInfo), len(langs))
        self.assertEqual(len(self.pe.VS_FIXEDFILEINFO), len(langs))
        parsed = dict(zip(langs, zip(self.pe.VS_FIXEDFILEINFO, self.pe.FileInfo)))
        cases = [(1033, b"040904b0", "0x0409 0x04b0"), (2052, b"080404b0", "0x0804 0x04b0")]
        for lang, table_key, translation in cases:
            with self.subTest(lang=lang):
                fixed, file_info = parsed[lang]
                for name, want in fixed_want:
                    self.assertEqual(getattr(fixed, name), want, f"{lang} {name}")
                info = {e.Key: e for e in file_info}
                self.assertEqual(sorted(info), [b"StringFileInfo", b"VarFileInfo"])
                tables = info[b"StringFileInfo"].StringTable
                self.assertEqual([t.LangID for t in tables], [table_key])
                entries = list(tables[0].entries.items())
                self.assertEqual(entries[:7], strings, f"{lang} strings or their order")
                rest = dict(entries[7:])
                self.assertEqual(list(rest), [b"LegalCopyright"])
                self.assertIn("Ostrel-Team", rest[b"LegalCopyright"].decode("utf-8"))
                self.assertEqual([v.entry for v in info[b"VarFileInfo"].Var], [{b"Translation": translation}])

    def test_manifest(self):
        raw = self.res[(RT_MANIFEST, 1, 1033)]
        self.assertTrue(raw.startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'), raw[:60])
        self.assertNotIn(b"\r", raw, "line ends must be LF")
        self.assertFalse(raw.startswith(b"\xef\xbb\xbf"))
        raw.decode("utf-8")
        root = ET.fromstring(raw)
        elements = [(e.tag, dict(e.attrib), (e.text or "").strip()) for e in root.iter()]

        def q(ns, tag):
            return "{%s}%s" % (ns, tag)
        want = [
            (q(ASM_V1, "assembly"), {"manifestVersion": "1.0"}, ""),
            (q(ASM_V1, "assemblyIdentity"), {"type": "win32", "name": "MeterlynUsage", "version": MANIFEST_IDENTITY,
                                             "processorArchitecture": "*"}, ""),
            (q(ASM_V1, "description"), {}, "Meterlyn"),
            (q(COMPAT, "compatibility"), {}, ""),
            (q(COMPAT, "application"), {}, ""),
            (q(COMPAT, "supportedOS"), {"Id": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}, ""),
            (q(COMPAT, "supportedOS"), {"Id": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"}, ""),
            (q(COMPAT, "supportedOS"), {"Id": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"}, ""),
            (q(COMPAT, "supportedOS"), {"Id": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}, ""),
            (q(ASM_V3, "application"), {}, ""),
            (q(ASM_V3, "windowsSettings"), {}, ""),
            (q(WS2005, "dpiAware"), {}, "true"),
            (q(WS2016, "dpiAwareness"), {}, "permonitorv2,system"),
            (q(ASM_V3, "trustInfo"), {}, ""),
            (q(ASM_V3, "security"), {}, ""),
            (q(ASM_V3, "requestedPrivileges"), {}, ""),
            (q(ASM_V3, "requestedExecutionLevel"), {"level": "asInvoker", "uiAccess": "false"}, ""),
        ]
        for i in range(max(len(want), len(elements))):
            got = elements[i] if i < len(elements) else None
            expected = want[i] if i < len(want) else None
            self.assertEqual(got, expected, f"element {i + 1}")
        # Nesting: each group under its parent, as the manifest schema places them.
        paths = [
            [q(ASM_V1, "assemblyIdentity")], [q(ASM_V1, "description")],
            [q(COMPAT, "compatibility"), q(COMPAT, "application"), q(COMPAT, "supportedOS")],
            [q(ASM_V3, "application"), q(ASM_V3, "windowsSettings"), q(WS2005, "dpiAware")],
            [q(ASM_V3, "application"), q(ASM_V3, "windowsSettings"), q(WS2016, "dpiAwareness")],
            [q(ASM_V3, "trustInfo"), q(ASM_V3, "security"), q(ASM_V3, "requestedPrivileges"),
             q(ASM_V3, "requestedExecutionLevel")],
        ]
        for path in paths:
            self.assertIsNotNone(root.find("/".join(path)), path[-1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
