#!/usr/bin/env python3
"""How soon the owner sees a transponder status: from the moment the cradle simulator writes a
status record to the moment the X server shows the main window repainted with it.

  bench/program/latency.py [--build build/release] [--records 200] [--runs 1]

The program runs against both simulators (one cradle, a docked transponder) under a private
Xvfb display, measured from outside, with nothing added to the program. Once the subscription
information has arrived and the gauge has settled, the bench tells kite-cradle-sim, record by
record, to set the transponder's battery alternately to 3,600 and 5,400 minutes (50 % and
75 %): the simulator writes that status record to the program at once and prints the
CLOCK_MONOTONIC time it wrote it. The bench watches one pixel of the battery gauge that is
covered at 50 % and shows the gauge at 75 % (read through Xlib every 0.5 ms, so a figure is
late by up to that much plus one pixel read) and takes the first moment it shows the new
level. A record is sent after a random pause of 50 to 250 ms, so that records fall at any
phase of the program's timers.

Figures: p50, p90, p99 and the largest latency in ms over the records, per run and over all
runs. Goal: p99 under 20 ms. Build first:
  cmake --build --preset release --target kite-manager kiteweb-sim kite-cradle-sim kite_languages
"""

import argparse
import os
import pathlib
import random
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import measure as m  # noqa: E402

k, KiteRun = m.k, m.KiteRun

LEVELS = (3600, 5400)  # battery minutes: 50 % and 75 % of the 7,200 that are full
PROBE = (620, 286)     # in the gauge: covered at 50 % (201 px high from y 211), shown at 75 %
POLL_S = 0.0005


def cradle_options():
    """One cradle with the transponder docked, subscription running, battery at 50 %."""
    options = list(m.ONE_TRANSPONDER)
    options[-1] += f",battery={LEVELS[0]}"
    return options


class Run:
    def __init__(self, build, folder):
        self.processes = k.Processes(folder / "xvfb")
        self.display = k.Display(self.processes)
        self.screen = m.ScreenWatch(self.display.name)
        self.run = KiteRun(build, folder / "run", self.display)
        self.origin = None
        self.answers = 0  # simulator lines already read

    def close(self):
        self.run.close()
        self.screen.close()
        self.processes.stop_all()

    def start(self):
        self.run.start_web()
        self.run.start_cradles(*cradle_options())
        self.run.write_settings()
        self.run.start_program()
        self.run.log.wait_for("CKiteManagerDlg::ProcessSubscriptionInfo", 60)
        self.origin = k.wait_until(lambda: self.screen.window_of_size(*m.CLIENT), 20,
                                   "the main window")

    def probe(self):
        return self.screen.pixel(self.origin[0] + PROBE[0], self.origin[1] + PROBE[1])

    def written_times(self):
        """The write times the simulator has told since the last call."""
        lines = [line for line in self.run.processes.output("kite-cradle-sim").splitlines()
                 if "status written at" in line]
        new, self.answers = lines[self.answers:], len(lines)
        return [float(line.rsplit(" ", 1)[1]) for line in new]

    def settle(self, minutes, timeout=10):
        """Sets the battery and waits until the probe has kept one colour for half a second
        (the gauge's first animation ends too); returns that colour."""
        self.run.cradle_command(f"battery 1 {minutes}")
        deadline = time.monotonic() + timeout
        colour, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now_colour = self.probe()
            if now_colour != colour:
                colour, since = now_colour, time.monotonic()
            elif time.monotonic() - since > 0.5:
                self.written_times()
                return colour
            time.sleep(0.01)
        raise k.Timeout("the battery gauge did not settle")

    def record(self, minutes, expected, timeout=5):
        """One record: the seconds from the simulator's write to the probe showing it."""
        self.run.cradle_command(f"battery 1 {minutes}")
        deadline = time.monotonic() + timeout
        while self.probe() != expected:
            if time.monotonic() > deadline:
                raise k.Timeout(f"the gauge did not show {minutes} minutes")
            time.sleep(POLL_S)
        seen = time.monotonic()
        written = k.wait_until(self.written_times, 5, "the simulator's write time")
        if len(written) != 1:
            raise RuntimeError(f"expected one write time, got {written}")
        return seen - written[0]


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def summary(label, latencies):
    ms = [v * 1000 for v in latencies]
    return (f"{label:<8} {len(ms):>5} records  p50 {statistics.median(ms):7.2f} ms  "
            f"p90 {percentile(ms, 0.90):7.2f} ms  p99 {percentile(ms, 0.99):7.2f} ms  "
            f"max {max(ms):7.2f} ms")


def one_run(build, folder, records):
    run = Run(build, folder)
    try:
        run.start()
        colours = [run.settle(LEVELS[0]), run.settle(LEVELS[1])]
        if colours[0] == colours[1]:
            raise RuntimeError(f"the probe shows {colours[0]} at both levels")
        latencies = []
        for n in range(records):
            time.sleep(random.uniform(0.05, 0.25))
            level = n % 2
            latencies.append(run.record(LEVELS[level], colours[level]))
        return latencies
    finally:
        run.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(m.TOP / "build" / "release"))
    parser.add_argument("--records", type=int, default=200)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    if not (build / "kite-manager").exists():
        sys.exit(f"no program in {build}: build it first (see --help)")

    print(f"{build}, {args.runs} runs of {args.records} records, {os.cpu_count()} cores, "
          f"load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    everything = []
    with tempfile.TemporaryDirectory(prefix="kite-latency-") as scratch:
        for n in range(args.runs):
            latencies = one_run(build, pathlib.Path(scratch) / f"run{n}", args.records)
            everything += latencies
            print(summary(f"run {n + 1}", latencies), flush=True)
    print(summary("all", everything))
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    p99 = percentile(everything, 0.99) * 1000
    print(f"p99: {p99:.2f} ms (goal under 20 ms): {'met' if p99 < 20 else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
