"""Reads the shortcuts that real installations made with an independent .lnk reader (lnkinfo, from
Debian's liblnk-utils): target, working folder and icon location. The installations are the by-clicks
tests of e2e_install, run under Wine; they leave their .lnk files and what each should hold in a folder.
"""
import os
import re
import subprocess
import sys
import tempfile


def wine_path(linux):
    return "Z:" + linux.replace("/", "\\")


def unescape(text):
    """lnkinfo 20240423 (Debian 13) prints the link's path strings escaped: a backslash as two, a control
    character as \\xHH, an unpaired surrogate as \\UHHHHHHHH. Older ones (Debian 12) print them as
    they are."""
    return re.sub(r"\\(\\|x[0-9a-fA-F]{2}|U[0-9a-fA-F]{8})",
                  lambda m: "\\" if m.group(1) == "\\" else chr(int(m.group(1)[1:], 16)), text)


def fields(lnk):
    out = subprocess.run(["lnkinfo", lnk], capture_output=True, text=True, check=True).stdout
    # Escaped, every path string holds a doubled backslash after its drive; as they are, none does (a
    # Windows path never has two in a row there).
    escaped = re.search(r"^\tLocal path\s*: [A-Za-z]:\\\\", out, re.M) is not None
    got = {}
    for key in ("Working directory", "Icon location", "Icon index"):
        m = re.search(r"^\t" + key + r"\s*: (.*)$", out, re.M)
        got[key] = (unescape(m.group(1)) if escaped else m.group(1)) if m else None
    # The target from the item list, whose names are kept in UTF-16 (the link-info copy of the path is
    # in an ANSI code page): the volume, then each item's long name, else its name.
    volume = re.search(r"^\t\tVolume name\s*: (.*)$", out, re.M)
    parts = [volume.group(1).rstrip("\\")] if volume else []
    for item in re.split(r"\n\tShell item: \d+\n", out)[1:]:
        long_name = re.search(r"^\t\t\tLong name\s*: (.*)$", item, re.M)
        name = re.search(r"^\t\tName\s*: (.*)$", item, re.M)
        if long_name:
            parts.append(long_name.group(1))
        elif name:
            parts.append(name.group(1))
    got["Target"] = "\\".join(parts) if volume else None
    return got, out


def same_target(got, want):
    """Wine writes a shell item's name in the ANSI code page and no Unicode long name, so each character
    outside that code page comes back as '?' (Windows keeps the long name). Such a '?' may stand for
    exactly one non-ASCII character of the expected path; everything else must match exactly."""
    if got is None or len(got) != len(want):
        return got == want
    return all(g == w or (g == "?" and ord(w) > 127) for g, w in zip(got, want))


def main():
    if subprocess.run(["which", "lnkinfo"], capture_output=True).returncode != 0:
        print("lnkinfo (liblnk-utils) is missing")
        return 1
    bin_dir = os.environ["METERLYN_BIN"]
    keep = tempfile.mkdtemp(prefix="meterlyn-links.")
    env = dict(os.environ, METERLYN_KEEP_LINKS=keep)
    run = subprocess.run(
        ["wine", os.path.join(bin_dir, "e2e_install.exe"),
         "--gtest_filter=Install.DefaultFolderByClicks*:Install.CustomFolders*:Install.MovedDesktop*"],
        env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        print(run.stdout[-4000:], run.stderr[-2000:])
        print("the installations that make the shortcuts failed")
        return 1
    expected = os.path.join(keep, "expected.txt")
    lines = [l for l in open(expected, encoding="utf-8").read().split("\n") if l]
    failures = 0
    for line in lines:
        name, target, work, icon = line.split("\t")
        got, raw = fields(os.path.join(keep, name))
        want = {"Target": target, "Working directory": work, "Icon location": icon, "Icon index": "0"}
        for key, value in want.items():
            if not (same_target(got[key], value) if key == "Target" else got[key] == value):
                failures += 1
                print(f"{name}: {key} is {got[key]!r}, expected {value!r}")
        if failures:
            print(raw)
    print(f"{len(lines)} shortcuts read, {failures} differences")
    return 1 if failures or len(lines) < 7 else 0


sys.exit(main())
