#!/usr/bin/env python3
"""The icon the running wizard shows, as the X server holds it (_NET_WM_ICON, read with xprop), is
the executable's own icon group "APP": identical to the icon of a reference window that the test tool
iconwindow sets from the same file, and a picture of the logo rather than the generic icon. Read from
outside because Wine answers WM_GETICON and the class icon of another process's window with 0.
Copies of the installer whose group "APP" was renumbered or removed (test tool moveicongroup) show
the fallbacks: group 1, then the first icon of the file, then the system's application icon.
Needs the Wine session of ./test (DISPLAY, WINEPREFIX)."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import pefile

SOURCE = os.environ.get("METERLYN_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("METERLYN_BIN", "")
TOOLS = os.environ.get("METERLYN_TOOLS", "")
EXE = os.path.join(BIN, "MeterlynSetup.exe")


def windows():
    """{window id: (name, class line)} of the top-level X windows."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                         errors="replace").stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \((.*)\)', line)
        if m:
            found[m.group(1)] = (m.group(2), m.group(3))
    return found


def net_wm_icon(window):
    """The cardinals of _NET_WM_ICON (width, height, ARGB pixels, repeated per size); [] when unset."""
    out = subprocess.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", " $0+", "_NET_WM_ICON"],
                         capture_output=True, text=True).stdout
    if "not found" in out or "no such atom" in out:
        return []
    return [int(v) for v in re.findall(r"\d+", out.split(" ", 1)[1])] if " " in out else []


def wait_for(pred, timeout=60.0):
    """Polls pred until it yields a true value; returns that value, or None on time-out."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(0.2)
    return None


def window_named(title):
    return wait_for(lambda: next((w for w, (n, _) in windows().items() if n == title), None))


def icon_of(window):
    return wait_for(lambda: net_wm_icon(window))


def icon_groups(path):
    """The names of the file's icon groups that hold data, in the file's order (the order in which
    ExtractIconExW counts them): numbers as int, names as str."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in root.entries if root else []:
        if kind.id == pefile.RESOURCE_TYPE["RT_GROUP_ICON"]:
            return [str(e.name) if e.name is not None else e.id for e in kind.directory.entries
                    if e.directory.entries]
    return []


def first_image(cards):
    w, h = cards[0], cards[1]
    return w, h, cards[2:2 + w * h]


class WindowIcon(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (os.environ.get("DISPLAY") and os.environ.get("WINEPREFIX")):
            # A failure, not a skip: the suite must not pass without this check having run.
            raise AssertionError("DISPLAY and WINEPREFIX are not set: run through ./test")
        cls.procs = []
        cls.tmp = tempfile.TemporaryDirectory()
        cls.reference = cls.reference_icon(EXE, "meterlyn-icon-reference")
        # Set explicitly, as the wizard sets it: a window without any icon shows Wine's own default icon,
        # which is a different picture.
        cls.generic = cls.reference_icon("--system", "meterlyn-icon-generic")

    @classmethod
    def reference_icon(cls, source, title):
        """The icon shown for a window of the test tool iconwindow with that icon source; None if none."""
        p = subprocess.Popen(["wine", os.path.join(TOOLS, "iconwindow.exe"), source, title],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.procs.append(p)
        window = window_named(title)
        return icon_of(window) if window else None

    @classmethod
    def tearDownClass(cls):
        for p in cls.procs:
            p.kill()
            p.wait()
        cls.tmp.cleanup()

    def start(self, args, exe=EXE):
        # A profile of its own, so the wizard finds no earlier installation and writes nothing elsewhere.
        root = self.tmp.name
        env = dict(os.environ)
        for name in ("LOCALAPPDATA", "APPDATA", "USERPROFILE"):
            os.makedirs(os.path.join(root, name), exist_ok=True)
            env[name] = "Z:" + os.path.join(root, name).replace("/", "\\")
        p = subprocess.Popen(["wine", exe] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def test_reference_is_the_logo(self):
        self.assertTrue(self.reference, "reference window shows no icon")
        w, h, px = first_image(self.reference)
        self.assertEqual(len(px), w * h)
        dark = accent = white = 0
        for argb in px:
            r, g, b = (argb >> 16) & 255, (argb >> 8) & 255, argb & 255
            hi, lo = max(r, g, b), min(r, g, b)
            dark += hi < 100
            # Wine 8 draws 24-bit PNG icons with red and blue swapped: the accent is told by saturation.
            accent += hi > 190 and lo < 110 and g > 160
            white += lo > 200
        self.assertGreater(dark, w * h // 2, "no dark tile")
        self.assertGreater(accent, 10, "no accent colour")
        self.assertGreater(white, 2, "no white marks")

    def expect_icon(self, name, args, title, expected, what, exe=EXE):
        """Starts exe and waits until its wizard window shows the icon expected; fails naming the case."""
        p = self.start(args, exe)
        try:
            window = window_named(title)
            self.assertTrue(window, f"{name}: no wizard window")
            # The window is visible a moment before start-up gives it its icon: wait for the one we expect.
            shown = wait_for(lambda: (lambda i: i if i == expected else None)(net_wm_icon(window)), 30)
            if shown is None:
                shown = net_wm_icon(window)
                self.assertTrue(shown, f"{name}: the window has no icon")
                w, h, px = first_image(shown)
                rw, rh, rpx = first_image(expected)
                differ = sum(a != b for a, b in zip(px, rpx)) if (w, h) == (rw, rh) else -1
                self.fail(f"{name}: icon {w}x{h} differs from {what} ({differ} pixels)")
        finally:
            p.kill()
            p.wait()
            # The next case finds its window by the same title: this one must be gone first.
            wait_for(lambda: all(n != title for n, _ in windows().values()), 30)

    def test_wizard_shows_the_application_icon(self):
        self.assertTrue(self.reference, "reference window shows no icon")
        cases = [("installer", [], "Meterlyn 安装程序"), ("uninstaller", ["--uninstall"], "Meterlyn 卸载程序")]
        for name, args, title in cases:
            with self.subTest(name):
                self.expect_icon(name, args, title, self.reference, "the file's icon")

    def test_fallback_icons(self):
        self.assertTrue(self.reference, "reference window shows no icon")
        self.assertTrue(self.generic, "the system's application icon window shows no icon")
        # Otherwise the case without any icon group could not tell the two apart.
        self.assertNotEqual(self.generic, self.reference, "the system's icon looks like the logo")
        self.assertEqual(icon_groups(EXE), ["APP"], "the installer's own icon groups")
        # (name, group "APP" moved to this number or removed with 0, extra groups that list no image,
        #  groups of the copy, expected icon)
        cases = [
            # Found by LoadIconW with identifier 1 only: ExtractIconExW takes the empty group "A" first.
            ("group 1", 1, ["A"], ["A", 1], "reference"),
            ("group 7", 7, [], [7], "reference"),  # found only by ExtractIconExW
            ("no group", 0, [], [], "generic"),  # the icon images stay, but no group lists them
        ]
        for name, number, empty, groups, expected in cases:
            with self.subTest(name):
                folder = os.path.join(self.tmp.name, f"icon-{number}")
                os.makedirs(folder, exist_ok=True)
                copy = os.path.join(folder, "MeterlynSetup.exe")
                done = subprocess.run(["wine", os.path.join(TOOLS, "moveicongroup.exe"), EXE, copy, str(number)] + empty,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 0, f"{name}: moveicongroup failed")
                # A variant build: sealed as the build seals the installer, or it would refuse as damaged.
                subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "seal-installer.py"), copy], check=True)
                self.assertEqual(icon_groups(copy), groups, f"{name}: icon groups of the copy")
                self.expect_icon(name, [], "Meterlyn 安装程序", getattr(self, expected),
                                 "the file's icon" if expected == "reference" else "the system's application icon",
                                 copy)


if __name__ == "__main__":
    unittest.main(verbosity=2)
