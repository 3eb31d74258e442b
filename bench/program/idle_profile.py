#!/usr/bin/env python3
"""Instructions the idle docked program spends, counted by callgrind: what one repaint of the
battery line or the gauge costs, and what the status each second costs besides.

  bench/program/idle_profile.py [--build build/release] [--settle 20] [--idle 10] [--paints]

The program runs under callgrind against both simulators (one cradle, a docked transponder)
on a private Xvfb display. Once the first subscription information is in the daily log and
--settle seconds more have passed (the gauge's animation runs slowly under callgrind), the
counters are zeroed, the program idles --idle seconds, and the counts
are dumped. Printed: the instructions of the whole idle window, the number of paints and the
instructions of one paint (inclusive, the window's paint handler), and those of the status
handling each second (the window's text and accessible-name updates included).
With --paints, callgrind counts the window's paints alone, one dump each, and the instructions
of every paint of the idle window are printed, smallest first (the battery line's repaint is
the smallest kind). Instruction counts do not depend on the machine's load; they are the figures to compare
before and after a change. Build the release program and both simulators first.
"""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile
import time

TOP = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "tests" / "e2e"))

import kite_e2e as k  # noqa: E402
from kite_case import ONE_TRANSPONDER  # noqa: E402
from kite_run import KiteRun  # noqa: E402

# Functions whose inclusive cost and calls are printed (callgrind's names, matched at the start).
FUNCTIONS = (
    ("paint", "CKiteManagerDlg::paintEvent("),
    ("status", "CKiteManagerModel::Dispatch("),
    ("tick", "CKiteManagerModel::OnTimer("),
    ("names", "CKiteManagerDlg::UpdateAccessibleNames("),
)


def profile(dump):
    """The dump's total instructions, and per function of FUNCTIONS its calls and inclusive
    instructions (summed over the call records towards it: 'calls=' lines, each followed by
    the call's inclusive cost)."""
    total = 0
    found = {label: [0, 0] for label, _ in FUNCTIONS}
    names = {}
    target = None
    after_calls = False
    with open(dump) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                total = max(total, int(line.split()[1]))
                continue
            if after_calls:
                after_calls = False
                if target:
                    found[target][1] += int(line.split()[-1])
                continue
            m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?", line)
            if m:
                kind, ident, name = m.groups()
                if name:
                    names[ident] = name
                target = None
                if kind == "cfn":
                    name = names.get(ident, "")
                    target = next((label for label, prefix in FUNCTIONS
                                   if name.startswith(prefix)), None)
                continue
            if line.startswith("calls="):
                after_calls = True
                if target:
                    found[target][0] += int(line.split("=")[1].split()[0])
    return total, found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(TOP / "build" / "release"))
    parser.add_argument("--settle", type=float, default=20)
    parser.add_argument("--idle", type=float, default=10)
    parser.add_argument("--paints", action="store_true",
                        help="count the window's paints alone, each on its own")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()

    with tempfile.TemporaryDirectory(prefix="kite-idle-") as scratch:
        folder = pathlib.Path(scratch)
        with k.Processes(folder / "xvfb") as processes:
            display = k.Display(processes)
            with KiteRun(build, folder / "run", display) as run:
                run.start_web()
                run.start_cradles(*ONE_TRANSPONDER)
                run.write_settings()
                out = folder / "callgrind.out"
                paint = "CKiteManagerDlg::paintEvent(QPaintEvent*)"
                options = ([f"--toggle-collect={paint}", f"--dump-after={paint}"]
                           if args.paints else [])
                program = run.processes.start("kite-manager", [
                    "valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                    "--dump-instr=no", *options, run.program / "kite-manager"], env=run.env)
                run.log.wait_for("CKiteManagerDlg::ProcessSubscriptionInfo", 300)
                time.sleep(args.settle)  # the gauge fills and the start-up work settles
                subprocess.run(["callgrind_control", "--zerocost", str(program.pid)],
                               check=True, capture_output=True)
                started = time.time()
                time.sleep(args.idle)
                subprocess.run(["callgrind_control", "--dump=idle", str(program.pid)],
                               check=True, capture_output=True)
                dumps = [p for p in folder.glob("callgrind.out*") if p.stat().st_mtime >= started]
                print(f"{build}: {args.idle:.0f} s idle, docked")
                if args.paints:
                    costs = sorted(profile(str(p))[0] for p in dumps)
                    costs = [c for c in costs if c > 0]
                    print(f"{len(costs)} paints, instructions each: "
                          + ", ".join(f"{c:,}" for c in costs))
                    return 0
                dump = str(max(dumps, key=lambda p: p.stat().st_mtime))
                total, found = profile(dump)
                print(f"{'all threads':<12}{total:>14,} instructions")
                for label, _ in FUNCTIONS:
                    n, cost = found[label]
                    each = cost / n if n else float("nan")
                    print(f"{label:<12}{cost:>14,} in {n:>4} calls, {each:>12,.0f} each")
    return 0


if __name__ == "__main__":
    sys.exit(main())
