#!/usr/bin/env python3
"""The finished installer's size beyond its payload, counted as the benchmark counts it (bench/report.py):
the installer's file size less the application image's. At most 229,376 bytes (224 KiB), whichever
toolchain built it: each Debian's ./test checks its own build. On failure it names the figure and how
each section of the file contributes, to say where to look."""
import os
import unittest

import pefile  # Debian's python3-pefile: CTest runs the checks with /usr/bin/python3

SOURCE = os.environ.get("METERLYN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("METERLYN_BIN", os.path.join(SOURCE, "build", "bin"))
EXE = os.path.join(BIN, "MeterlynSetup.exe")
PAYLOAD = os.environ.get("METERLYN_STANDIN", os.path.join(BIN, "..", "standin", "Meterlyn.exe"))

LIMIT = 229_376


def sections(path):
    """'name raw bytes' for each section with bytes in the file, the payload's left out."""
    pe = pefile.PE(path, fast_load=True)
    named = [(s.Name.rstrip(b"\0").decode(), s.SizeOfRawData) for s in pe.sections]
    return ", ".join(f"{name} {size:,}" for name, size in named if size and name != ".payload")


class Size(unittest.TestCase):
    def test_bytes_beyond_the_payload(self):
        installer, payload = os.path.getsize(EXE), os.path.getsize(PAYLOAD)
        self.assertGreater(installer, payload, f"{EXE} is smaller than its payload {PAYLOAD}")
        extra = installer - payload
        print(f"{EXE}: {extra:,} bytes beyond the payload (limit {LIMIT:,}); sections: {sections(EXE)}")
        self.assertLessEqual(
            extra, LIMIT,
            f"the installer is {extra:,} bytes beyond the payload, {extra - LIMIT:,} over the limit of "
            f"{LIMIT:,} ({installer:,} bytes with a payload of {payload:,}); sections: {sections(EXE)}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
