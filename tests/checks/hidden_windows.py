#!/usr/bin/env python3
"""No child process ever shows a window. Watches the X server for every top-level window mapped, and
reads its class at once (Wine names the class after the program), so that a console window shown for a
moment is not missed, while the Windows-side test Uninstall.ShowsNoWindowOfAnotherProcess installs and
uninstalls by clicks: only the wizard and the application that Finish launches may appear. First, on
the same watch, a start that does show a console window (a shell started with DETACHED_PROCESS, whose
ping then opens a console of its own) proves that such a window is seen.
Needs the Wine session of ./test (DISPLAY, WINEPREFIX); python3-xlib."""
import os
import subprocess
import threading
import time
import unittest

from Xlib import X, display

BIN = os.environ.get("METERLYN_BIN", "")
TOOLS = os.environ.get("METERLYN_TOOLS", "")
# The classes Wine gives the windows of the installer (under either name) and of the application.
OURS = {"meterlynsetup.exe", "卸载.exe", "meterlyn.exe"}


class Watch:
    """Every top-level window mapped between start and stop: (seconds, class, title, width x height)."""

    def __enter__(self):
        self.maps, self.done = [], False
        self.d = display.Display()
        self.d.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.t0 = time.monotonic()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()
        return self

    def run(self):
        while not self.done:
            while self.d.pending_events():
                ev = self.d.next_event()
                if ev.type == X.MapNotify:
                    self.maps.append(self.describe(ev.window))
            time.sleep(0.005)

    def describe(self, w):
        at = round(time.monotonic() - self.t0, 2)
        try:
            cls = w.get_wm_class()
            g = w.get_geometry()
            # Xlib reads the class as Latin-1; Wine writes the program's name in UTF-8.
            cls = (cls[1] if cls else "").encode("latin-1").decode("utf-8", "replace").lower()
            return (at, cls, w.get_wm_name(), f"{g.width}x{g.height}")
        except Exception as e:  # gone before it could be read: shown for a moment
            return (at, "<gone>", type(e).__name__, "")

    def __exit__(self, *exc):
        self.done = True
        self.thread.join()
        self.d.close()

    def foreign(self):
        return [m for m in self.maps if m[1] not in OURS]


def wine(*args, env=None):
    return subprocess.run(["wine", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", env=env, timeout=900)


class HiddenWindows(unittest.TestCase):
    def test_a_console_window_is_seen(self):
        spawn = os.path.join(TOOLS, "spawn.exe")
        for flags, shown in (("08000008", True), ("08000000", False)):
            with Watch() as w:
                r = wine(spawn, flags, "cmd", "/c", "ping", "-n", "2", "127.0.0.1")
                time.sleep(1)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(bool(w.foreign()), shown, f"flags {flags}: {w.maps}")

    def test_install_and_uninstall_show_no_other_window(self):
        env = dict(os.environ, METERLYN_WINDOW_WATCH="1")
        with Watch() as w:
            r = wine(os.path.join(BIN, "e2e_uninstall.exe"),
                     "--gtest_filter=Uninstall.ShowsNoWindowOfAnotherProcess", env=env)
        self.assertIn("[       OK ] Uninstall.ShowsNoWindowOfAnotherProcess", r.stdout, r.stdout + r.stderr)
        self.assertTrue(any(m[1] == "meterlynsetup.exe" for m in w.maps), f"the wizard was not seen: {w.maps}")
        self.assertEqual(w.foreign(), [], "windows of other processes appeared")


if __name__ == "__main__":
    unittest.main(verbosity=2)
