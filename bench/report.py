#!/usr/bin/env python3
"""Turns the raw "name value" lines of bench/run into a Markdown table: median (min – max) n per figure,
ours / NSIS, and ours / floor as the median of the ratios of pairs measured alternately in one run."""
import argparse
import datetime
import math
import os
import platform
import statistics
import subprocess


def load(path):
    """Figures by name, as lists, and as {run index: value} for pairing; "run I" lines start run I."""
    figures, by_run = {}, {}
    errors = []
    run = None
    if os.path.exists(path):
        for line in open(path, encoding="utf-8", errors="replace"):
            parts = line.split()
            if len(parts) < 2:
                continue
            if parts[0] == "run":
                run = parts[1]
                continue
            if parts[0] == "error":
                errors.append(" ".join(parts[1:]))
                continue
            try:
                value = float(parts[1])
            except ValueError:
                continue
            figures.setdefault(parts[0], []).append(value)
            if run is not None:
                by_run.setdefault(parts[0], {})[run] = value
    return figures, by_run, errors


def paired(ours, floor):
    """Median of the ratios ours / floor over the runs that have both, with a 95 % distribution-free
    interval of that median (order statistics of the sorted ratios), and the pair count."""
    ratios = sorted(ours[k] / floor[k] for k in ours if k in floor and floor[k] > 0)
    n = len(ratios)
    if n == 0:
        return None
    med = statistics.median(ratios)
    half = 0.98 * math.sqrt(n)  # 1.96 * sqrt(n) / 2
    lo = max(int(math.floor(n / 2 - half)), 1)
    hi = min(int(math.ceil(1 + n / 2 + half)), n)
    return med, ratios[lo - 1], ratios[hi - 1], n


def pair_cell(p):
    if p is None:
        return "n/a"
    med, lo, hi, n = p
    return f"{med:.2f} (95 % interval {lo:.2f} – {hi:.2f}, ±{(hi - lo) / 2 / med * 100:.0f} %) n={n} pairs"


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
    ap.add_argument("--pairs", type=int, required=True)
    ap.add_argument("--payload", required=True)
    ap.add_argument("--ours", required=True)
    ap.add_argument("--nsis", required=True)
    ap.add_argument("--shortcut-tool", required=True)
    ap.add_argument("--powershell-starts", type=int, default=-1,
                    help="PowerShell starts recorded over ours' install cycles (-1: not recorded)")
    a = ap.parse_args()

    ours, ours_run, ours_err = load(os.path.join(a.raw, "ours.txt"))
    nsis, _, nsis_err = load(os.path.join(a.raw, "nsis.txt"))
    floor, floor_run, floor_err = load(os.path.join(a.raw, "floor.txt"))
    pours, pours_run, pours_err = load(os.path.join(a.raw, "paint-ours.txt"))
    pfloor, pfloor_run, pfloor_err = load(os.path.join(a.raw, "paint-floor.txt"))
    verdict, _, verdict_err = load(os.path.join(a.raw, "verdict.txt"))
    payload = os.path.getsize(a.payload)
    extra = lambda p: [float(os.path.getsize(p) - payload)]
    load_avg = ""
    if os.path.exists(os.path.join(a.raw, "load.txt")):
        load_avg = " ".join(open(os.path.join(a.raw, "load.txt")).read().split("\n")).strip()

    print(f"# Meterlyn installer beside NSIS and beside the floor\n")
    print(f"- Date: {datetime.date.today().isoformat()}")
    print(f"- Machine: {machine()}")
    if load_avg:
        print(f"- Load average (1, 5, 15 min) at the start and the end of the run: {load_avg}")
    print(f"- Install cycles per installer: {a.runs}; first-paint pairs: {a.pairs}; payload {payload:,} bytes; "
          f"shortcut tool: {a.shortcut_tool}")
    if a.powershell_starts >= 0:
        print(f"- Shortcut route of ours: {a.powershell_starts} PowerShell starts in {a.runs} installs "
              f"({a.powershell_starts / max(a.runs, 1):.2f} per install; the links are made in-process when 0)")
    print("- Wine's link processor (winemenubuilder, started when a link is saved) is off for both installers "
          "alike (WINEDLLOVERRIDES winemenubuilder.exe=d)")
    print(f"- Each installer in a fresh Wine prefix of its own, one Xvfb display, WINEDEBUG=-all\n")
    print("Each figure: median (min – max) n=runs.\n")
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

    print("\n## Against the floor\n")
    print("Ours and the floor alternate in one prefix (ours, floor, ours, floor, …); ours / floor is the median")
    print("of the per-pair ratios, with a 95 % distribution-free interval of that median.\n")
    print("| # | Figure | Meterlyn | Floor | ours / floor |")
    print("|---|---|---|---|---|")
    budget = 229376  # 224 KiB, the limit check_size holds the build to
    size = summary(extra(a.ours))
    print(f"| 1f | Installer bytes beyond the payload (B), goal ≤ {budget:,} | {cell(size, 'B')} | {budget:,} | "
          f"{ratio(size, (budget, budget, budget, 1))} |")
    print(f"| 2f | First paint (ms), floor: the bare-window program | {cell(summary(pours.get('firstpaint_ms')), 'ms')} | "
          f"{cell(summary(pfloor.get('firstpaint_ms')), 'ms')} | "
          f"{pair_cell(paired(pours_run.get('firstpaint_ms', {}), pfloor_run.get('firstpaint_ms', {})))} |")
    print(f"| 3f | Install (ms), true floor: the same writes + 2 links in-process + 2 tasklist runs, "
          f"what ours has at the click loaded first | "
          f"{cell(summary(ours.get('install_ms')), 'ms')} | {cell(summary(floor.get('floor_install_ms')), 'ms')} | "
          f"{pair_cell(paired(ours_run.get('install_ms', {}), floor_run.get('floor_install_ms', {})))} |")
    for key, name in (("floor_write_ms", "of the floor: the application and the uninstaller written whole"),
                      ("floor_shortcut_ms", "of the floor: 2 links in-process (an apartment joined for each)"),
                      ("floor_tasklist_ms", "of the floor: 2 tasklist runs (the running-application check)")):
        print(f"| 3f | {name} (ms) | | {cell(summary(floor.get(key)), 'ms')} | |")
    print("\nWhat each figure includes:")
    print("1. File size minus the payload's size: code, resources and (NSIS) its stub, script and uninstaller data.")
    print("2. From just before CreateProcess to the moment the top-level window is visible and neither it nor a")
    print("   visible child has a pending update region (Wine's process start-up included, same for both).")
    print("3. From the posted click on the install button (ours: Next on the folder page; NSIS: Install on the")
    print("   directory page) to the done page (ours: Finish drawn enabled; NSIS: the Close button enabled).")
    print("   Ours includes its running-application check on click and in the worker (2 tasklist runs) and its 2")
    print("   links, made in-process through COM as NSIS makes them. Ours' done page is read as a")
    print("   pixel every 10 ms until the uninstall entry changes, then every ms (so for figure 4 too): a pixel")
    print("   read every ms throughout slowed the tool runs by a tenth.")
    print("4. From the posted click on Uninstall to the done page; ours ends the application with taskkill and so")
    print("   does the NSIS script (ExecWait taskkill). The folder's final removal (ours: as the uninstaller")
    print("   exits, its renamed file by a hidden shell a second later) is not included.")
    print("5. PeakWorkingSetSize of the installer process read at the done page: start-up, paint and install.")
    print("2f. Ours (welcome page) and bench/floorpaint.cpp, started alternately by the driver, which closes each")
    print("   once painted: a 600 × 520 window drawing the welcome page's texts once with the wizard's four fonts,")
    print("   built with the installer's flags; no registry, COM, payload, binding or off-screen bitmap.")
    print("3f. After each install cycle of ours, in the same prefix: the payload written whole from memory, the")
    print("   installer's bytes (read whole and checked before the clock) written whole, the same two links")
    print("   (Start menu and desktop) made in-process through the shell-link object on a thread without COM")
    print("   (the link writer joins an apartment for each), and tasklist twice with ours' arguments (session")
    print("   filter, CSV; output read through a pipe), all through the installer's own file writes, link writer")
    print("   and tool start (hidden, CREATE_NO_WINDOW). Before its clock it has what ours has at the click: COM")
    print("   joined on the clicking thread and a window (user32's display driver and the theme library loaded);")
    print("   the shell libraries, which ours loads with its first link, load in the floor's clock too.")

    print("\n## The installer's check of its own file\n")
    print("| # | Figure | Meterlyn |")
    print("|---|---|---|")
    print(f"| 7 | Process start → verdict on the installer's file, as its damage alert shows (ms) | {cell(summary(verdict.get('verdict_ms')), 'ms')} |")
    print(f"| 7 | the check alone, from a program's entry (ms) | {cell(summary(verdict.get('check_ms')), 'ms')} |")
    print("\n7. Once per first-paint pair, in the same prefix. The installer starts its check once its window is")
    print("   painted; the driver starts a copy of ours with one payload bit flipped and takes the time from just")
    print("   before CreateProcess until its damage alert shows (the first paint, the check and the alert's own")
    print("   start). The check alone: bench/verdict.cpp, the file opened, read in pieces and checked through the")
    print("   installer's own functions on a thread of its own, the verdict waited for, timed from its entry. The")
    print("   wizard does not wait for it: its cost to the install is in 3f (the floor waits for the same verdict).")

    rep = os.path.join(a.raw, "repaint.txt")
    if os.path.exists(rep):
        print("\n6. One full repaint of our wizard (paintWizard: memory bitmap, header, content, footer, copy to")
        print("   the window, GdiFlush), per page, µs; then the existing-installation page with more text:\n")
        print("```")
        print(open(rep, encoding="utf-8", errors="replace").read().rstrip())
        print("```")
    errs = ours_err + nsis_err + floor_err + pours_err + pfloor_err + verdict_err
    if errs:
        print("\nRuns that failed: " + "; ".join(errs))


if __name__ == "__main__":
    main()
