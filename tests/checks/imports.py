#!/usr/bin/env python3
"""The finished installer's import table, read with pefile (not our code): it may import only DLLs that
every Windows has; the libraries whose functions the program binds at run time from the system folder
must appear neither as ordinary nor as delay-loaded imports, but as names the program loads itself."""
import os
import unittest

import pefile  # Debian's python3-pefile: CTest runs the checks with /usr/bin/python3

SOURCE = os.environ.get("METERLYN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
EXE = os.path.join(os.environ.get("METERLYN_BIN", os.path.join(SOURCE, "build", "bin")), "MeterlynSetup.exe")

# Present on every Windows; the C and C++ runtimes are linked statically, so nothing of MinGW's may follow.
ALLOWED = {"kernel32.dll", "msvcrt.dll"}
# Loaded by full path from the system folder at first use, never through the loader's search order.
RUNTIME_BOUND = ["user32.dll", "gdi32.dll", "shell32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll",
                 "wtsapi32.dll"]

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS = 0x20B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2


class Imports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)
        with open(EXE, "rb") as f:
            cls.image = f.read()

    def imported(self, attr):
        entries = getattr(self.pe, attr, [])
        return [e.dll.decode("ascii").lower() for e in entries]

    def test_image_kind(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, IMAGE_FILE_MACHINE_AMD64)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, PE32_PLUS)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI)

    def test_imports_only_dlls_of_every_windows(self):
        dlls = self.imported("DIRECTORY_ENTRY_IMPORT")
        self.assertTrue(dlls, "no import table read")
        self.assertEqual(sorted(set(dlls) - ALLOWED), [], f"imports {dlls}")
        self.assertIn("kernel32.dll", dlls)

    def test_no_delay_loaded_or_bound_imports(self):
        # A delay-load entry would let the loader search the program's folder just the same.
        self.assertEqual(self.imported("DIRECTORY_ENTRY_DELAY_IMPORT"), [])
        self.assertEqual(getattr(self.pe, "DIRECTORY_ENTRY_BOUND_IMPORT", []), [])

    def test_system_libraries_are_bound_by_name(self):
        dlls = set(self.imported("DIRECTORY_ENTRY_IMPORT"))
        for lib in RUNTIME_BOUND:
            with self.subTest(lib=lib):
                self.assertNotIn(lib, dlls)
                # The name the program hands to its own loader call at run time.
                self.assertIn(lib.encode("ascii") + b"\0", self.image)


if __name__ == "__main__":
    unittest.main(verbosity=2)
