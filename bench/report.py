#!/usr/bin/env python3
"""Turns the raw "name value" lines of bench/run into a Markdown table: median (min, max) per figure,
and ours / NSIS."""
import argparse
import datetime
import os
import platform
import statistics
import subprocess


def load(path):
    figures = {}
    errors = []
    if os.path.exists(path):
        for line in open(path, encoding="utf-8", errors="replace"):
            parts = line.split()
            if len(parts) < 2:
                continue
            if parts[0] == "error":
                errors.append(" ".join(parts[1:]))
                continue
            try:
                figures.setdefault(parts[0], []).append(float(parts[1]))
            except ValueError:
                pass
    return figures, errors


def summary(values):
    if not values:
        return None
    return statistics.median(values), min(values), max(values), len(values)


def cell(s, unit):
    if s is None:
        return "n/a"
    med, lo, hi, n = s
    fmt = "{:,.0f}" if unit in ("B", "KiB") else "{:,.1f}"
    return f"{fmt.format(med)} ({fmt.format(lo)} – {fmt.format(hi)}) n={n}"


def ratio(a, b):
    if a is None or b is None or b[0] == 0:
        return "n/a"
    return f"{a[0] / b[0]:.2f}"


def machine():
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    try:
        wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    except OSError:
        wine = "wine ?"
    return f"{os.cpu_count()} CPUs (nproc), {cpu}, {wine}, {platform.system()} {platform.release()}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--raw", required=True)
    ap.add_argument("--runs", type=int, required=True)
    ap.add_argument("--payload", required=True)
    ap.add_argument("--ours", required=True)
    ap.add_argument("--nsis", required=True)
    ap.add_argument("--shortcut-tool", required=True)
    a = ap.parse_args()

    ours, ours_err = load(os.path.join(a.raw, "ours.txt"))
    nsis, nsis_err = load(os.path.join(a.raw, "nsis.txt"))
    floor, floor_err = load(os.path.join(a.raw, "floor.txt"))
    payload = os.path.getsize(a.payload)
    extra = lambda p: [float(os.path.getsize(p) - payload)]

    print(f"# Meterlyn installer beside NSIS\n")
    print(f"- Date: {datetime.date.today().isoformat()}")
    print(f"- Machine: {machine()}")
    print(f"- Runs per figure: {a.runs}; payload {payload:,} bytes; shortcut tool: {a.shortcut_tool}")
    print(f"- Each installer in a fresh Wine prefix of its own, one Xvfb display, WINEDEBUG=-all\n")
    print("| # | Figure | Meterlyn | NSIS | ours / NSIS |")
    print("|---|---|---|---|---|")
    rows = [
        ("1", "Installer bytes beyond the payload (B)", summary(extra(a.ours)), summary(extra(a.nsis)), "B"),
        ("2", "Process start → first painted window (ms)", summary(ours.get("firstpaint_ms")),
         summary(nsis.get("firstpaint_ms")), "ms"),
        ("3", "Install: click on the install button → done page (ms)", summary(ours.get("install_ms")),
         summary(nsis.get("install_ms")), "ms"),
        ("4", "Uninstall: click on Uninstall → done page (ms)", summary(ours.get("uninstall_ms")),
         summary(nsis.get("uninstall_ms")), "ms"),
        ("5", "Peak working set of the installer, at the done page (KiB)", summary(ours.get("peak_ws_kb")),
         summary(nsis.get("peak_ws_kb")), "KiB"),
    ]
    for num, name, o, n, unit in rows:
        print(f"| {num} | {name} | {cell(o, unit)} | {cell(n, unit)} | {ratio(o, n)} |")
    fl = summary(floor.get("floor_ms"))
    print(f"| 3f | Install floor: copy of the same bytes + 2 shortcut-tool runs (ms) | {cell(fl, 'ms')} | | "
          f"ours / floor {ratio(summary(ours.get('install_ms')), fl)} |")
    for key, name in (("floor_copy_ms", "of which the plain copy"), ("floor_shortcut_ms", "of which 2 shortcut-tool runs"),
                      ("tasklist_ms", "apart: 2 tasklist runs (the running-application check)")):
        print(f"| 3f | {name} (ms) | {cell(summary(floor.get(key)), 'ms')} | | |")

    print("\nWhat each figure includes:")
    print("1. File size minus the payload's size: code, resources and (NSIS) its stub, script and uninstaller data.")
    print("2. From just before CreateProcess to the moment the top-level window is visible and neither it nor a")
    print("   visible child has a pending update region (Wine's process start-up included, same for both).")
    print("3. From the posted click on the install button (ours: Next on the folder page; NSIS: Install on the")
    print("   directory page) to the done page (ours: Finish drawn enabled; NSIS: the Close button enabled).")
    print("   Ours includes its running-application check on click and in the worker (2 tasklist runs) and 2 runs")
    print("   of the shortcut tool; NSIS makes shortcuts in-process through COM.")
    print("4. From the posted click on Uninstall to the done page; ours ends the application with taskkill and so")
    print("   does the NSIS script (ExecWait taskkill). The folder's final removal (ours: a detached shell a")
    print("   second later) is not included.")
    print("5. PeakWorkingSetSize of the installer process read at the done page: start-up, paint and install.")

    rep = os.path.join(a.raw, "repaint.txt")
    if os.path.exists(rep):
        print("\n6. One full repaint of our wizard (paintWizard: memory bitmap, header, content, footer, copy to")
        print("   the window, GdiFlush), per page, µs; then the existing-installation page with more text:\n")
        print("```")
        print(open(rep, encoding="utf-8", errors="replace").read().rstrip())
        print("```")
    errs = ours_err + nsis_err + floor_err
    if errs:
        print("\nRuns that failed: " + "; ".join(errs))


if __name__ == "__main__":
    main()
