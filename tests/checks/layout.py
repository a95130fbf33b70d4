#!/usr/bin/env python3
"""The finished installer's file layout, read with pefile (not our code): the payload has a section of its
own that starts on a page of the file (Wine then maps it lazily instead of reading it whole at start-up),
it holds the application image byte for byte, and moving it left the image consistent: sections inside
the file and apart, the header checksum right. Windows copies the image to the page file before it runs
it from removable media or a network share, so a medium gone mid-install cannot fault the payload's
reads; and the record of the installer's own check sits in the DOS header's reserved words."""
import os
import struct
import unittest

import pefile  # Debian's python3-pefile: CTest runs the checks with /usr/bin/python3

SOURCE = os.environ.get("METERLYN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("METERLYN_BIN", os.path.join(SOURCE, "build", "bin"))
EXE = os.path.join(BIN, "MeterlynSetup.exe")
PAYLOAD = os.environ.get("METERLYN_STANDIN", os.path.join(BIN, "..", "standin", "Meterlyn.exe"))


class Layout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)
        with open(EXE, "rb") as f:
            cls.size = len(f.read())
        with open(PAYLOAD, "rb") as f:
            cls.payload = f.read()

    def section(self, name):
        found = [s for s in self.pe.sections if s.Name.rstrip(b"\0") == name]
        self.assertEqual(len(found), 1, f"sections named {name}")
        return found[0]

    def test_payload_section_starts_on_a_page_of_the_file(self):
        self.assertEqual(self.section(b".payload").PointerToRawData % 0x1000, 0)

    def test_payload_section_holds_the_application_image(self):
        data = self.section(b".payload").get_data()
        self.assertEqual(data[: len(self.payload)], self.payload)
        self.assertEqual(data[len(self.payload) :].strip(b"\0"), b"")

    def test_sections_lie_inside_the_file_and_apart(self):
        spans = sorted((s.PointerToRawData, s.PointerToRawData + s.SizeOfRawData, s.Name) for s in self.pe.sections
                       if s.SizeOfRawData)
        self.assertGreaterEqual(spans[0][0], self.pe.OPTIONAL_HEADER.SizeOfHeaders)
        for (_, end, name), (start, _, following) in zip(spans, spans[1:]):
            self.assertLessEqual(end, start, f"{name} overlaps {following}")
        self.assertLessEqual(spans[-1][1], self.size)

    def test_runs_from_the_page_file_on_removable_and_network_media(self):
        flags = self.pe.FILE_HEADER.Characteristics
        self.assertTrue(flags & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP"], hex(flags))
        self.assertTrue(flags & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_NET_RUN_FROM_SWAP"], hex(flags))

    def test_the_check_record_names_this_file(self):
        dos = self.pe.DOS_HEADER
        record = dos.e_res2  # 20 bytes at 0x28: magic, length, CRC-32, e_lfanew, 4 zero bytes
        self.assertEqual(record[:4], b"MLCK")
        length, _, pe = struct.unpack_from("<III", record, 4)
        self.assertEqual(length, self.size, "recorded length")
        self.assertEqual(pe, dos.e_lfanew)
        self.assertEqual(record[16:], bytes(4))

    def test_header_checksum_matches_the_file(self):
        self.assertNotEqual(self.pe.OPTIONAL_HEADER.CheckSum, 0)
        self.assertTrue(self.pe.verify_checksum())


if __name__ == "__main__":
    unittest.main(verbosity=2)
