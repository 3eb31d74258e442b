#!/usr/bin/env python3
"""The running program's start-up time, memory and idle CPU, against both simulators with one
cradle and a docked transponder, each run under a private Xvfb display.

  bench/program/measure.py [--build build/release] [--runs 5] [--idle 30] [--settle 5]

Figures per run, then the median of the runs:

first paint   from just before the program is started (fork and exec included) to the moment
              the X server shows the main window's composed background: probe pixels at
              places of the client area that nothing covers hold the background picture's
              colours (resources/png/140.png). Watched from this process through Xlib every
              2 ms, so it includes the program's whole start-up, the first composition and
              its transfer to the screen.
paint CPU     the CPU time all the program's threads had used by then (their schedstat), the
              part of the first paint that does not grow with the machine's load.
mapped        from the same start to the window being mapped (visible, any content).
ready         to the daily log's first subscription information: the transponder has been
              read and the web service has answered.
RSS, PSS      VmRSS of /proc/<pid>/status and Pss of /proc/<pid>/smaps_rollup (MB of
              10^6 bytes), --settle seconds after ready.
idle CPU      user and system time of all the program's threads (/proc/<pid>/stat) over the
              following --idle seconds, as a share of one core.

The same figures of two floor programs follow each run, each on a display of its own:
bench/program/program_floor, a Qt Widgets program that only shows the background picture
(built by the release preset), and the same with --texts, which also draws the main window's
first texts in the skin's fonts. The bare floor tells what Qt and the machine cost from what
the program adds; the text floor tells what text alone costs (fontconfig, shaping, glyphs).

Goals, against the bare floor's medians of the same run: first paint CPU at most floor +
25 ms, first paint wall time at most floor + 30 ms, resident memory at most floor + 10 MB,
and idle at most 0.15 % of one core. The load average of the machine is printed with the figures: other work on the machine
slows the start-up. Build the release program first:
  cmake --build --preset release --target kite-manager kiteweb-sim kite-cradle-sim kite_languages \
      program_floor
"""

import argparse
import ctypes
import os
import pathlib
import statistics
import sys
import tempfile
import time

TOP = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "tests" / "e2e"))
sys.path.insert(0, str(TOP / "resources" / "svg"))

import kite_e2e as k  # noqa: E402
import pngform  # noqa: E402
from kite_case import ONE_TRANSPONDER  # noqa: E402
from kite_run import KiteRun  # noqa: E402

CLIENT = (779, 560)
BACKGROUND = TOP / "resources" / "png" / "140.png"
# Client places that only the background picture covers at start-up (clear of texts,
# pictures and buttons in every state).
PROBES = ((8, 300), (60, 520), (300, 12), (420, 120), (770, 300), (560, 420))


def read_png_rgb(path):
    """Rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    width, _, rows = pngform.read_rgba(path)
    return [[tuple(row[x * 4:x * 4 + 3]) for x in range(width)] for row in rows]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class ScreenWatch:
    """Reads the screen of an X display through Xlib: the top-level windows and pixels."""

    IS_VIEWABLE = 2
    Z_PIXMAP = 2

    def __init__(self, name):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                           ctypes.POINTER(XWindowAttributes)]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that goes away between two requests is no reason to end this process.
        self._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda display, event: 0)
        x.XSetErrorHandler(self._on_error)
        self.x = x
        self.display = x.XOpenDisplay(name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {name}")
        self.root = x.XDefaultRootWindow(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def window_of_size(self, width, height):
        """The origin of a viewable top-level window of that size, or None."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return None
        try:
            for i in range(count.value):
                attributes = XWindowAttributes()
                if (self.x.XGetWindowAttributes(self.display, children[i], ctypes.byref(attributes))
                        and attributes.map_state == self.IS_VIEWABLE
                        and (attributes.width, attributes.height) == (width, height)):
                    return attributes.x, attributes.y
        finally:
            if children:
                self.x.XFree(children)
        return None

    def pixel(self, x, y):
        """The screen's (r, g, b) at (x, y)."""
        image = self.x.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, self.Z_PIXMAP)
        if not image:
            return None
        try:
            value = self.x.XGetPixel(image, 0, 0)
        finally:
            self.x.XDestroyImage(image)
        return (value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF)


def watch_first_paint(screen, started, background, pid, timeout=20):
    """Seconds from `started` to the window being mapped and to its background on screen,
    and the CPU seconds the program had used by then."""
    mapped = None
    deadline = started + timeout
    while time.monotonic() < deadline:
        origin = screen.window_of_size(*CLIENT)
        if origin:
            now = time.monotonic()
            mapped = mapped or now - started
            if all(screen.pixel(origin[0] + x, origin[1] + y) == background[y][x] for x, y in PROBES):
                return mapped, now - started, thread_cpu_seconds(pid)
        time.sleep(0.002)
    raise k.Timeout("the main window did not show its background")


def thread_cpu_seconds(pid):
    """CPU time of the process's threads in nanoseconds' precision (first schedstat field)."""
    total = 0
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (OSError, IndexError, ValueError):
            pass  # a thread that just ended
    return total / 1e9


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime + stime


def memory_kib(pid):
    status = dict(line.split(":", 1) for line in
                  pathlib.Path(f"/proc/{pid}/status").read_text().splitlines() if ":" in line)
    rss = int(status["VmRSS"].split()[0])
    threads = int(status["Threads"])
    pss = None
    rollup = pathlib.Path(f"/proc/{pid}/smaps_rollup")
    if rollup.exists():
        for line in rollup.read_text().splitlines():
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss, threads


def settled_figures(process, settle, idle):
    """Memory after `settle` seconds, then the share of one core used over `idle` seconds."""
    time.sleep(settle)
    rss, pss, threads = memory_kib(process.pid)
    cpu_before, wall_before = cpu_seconds(process.pid), time.monotonic()
    time.sleep(idle)
    cpu = (cpu_seconds(process.pid) - cpu_before) / (time.monotonic() - wall_before)
    if process.poll() is not None:
        raise RuntimeError(f"the measured program ended with {process.returncode}")
    return {"rss_mb": rss * 1024 / 1e6,
            "pss_mb": pss * 1024 / 1e6 if pss is not None else float("nan"),
            "threads": threads, "idle_cpu_pct": cpu * 100}


def paint_figures(screen, started, background, pid):
    mapped, painted, paint_cpu = watch_first_paint(screen, started, background, pid)
    return {"paint_ms": painted * 1000, "paint_cpu_ms": paint_cpu * 1000,
            "mapped_ms": mapped * 1000}


def program_run(build, folder, background, settle, idle):
    """The program with both simulators and a docked transponder."""
    with k.Processes(folder / "xvfb") as processes:
        display = k.Display(processes)
        screen = ScreenWatch(display.name)
        try:
            with KiteRun(build, folder / "run", display) as run:
                run.start_web()
                run.start_cradles(*ONE_TRANSPONDER)
                run.write_settings()
                started = time.monotonic()
                program = run.start_program()
                figures = paint_figures(screen, started, background, program.pid)
                run.log.wait_for("CKiteManagerDlg::ProcessSubscriptionInfo", 60)
                figures["ready_s"] = time.monotonic() - started
                figures.update(settled_figures(program, settle, idle))
                return figures
        finally:
            screen.close()


def floor_run(floor, folder, background, settle, idle, options=()):
    """The floor program showing the background picture (with options: --texts), on a
    display of its own."""
    with k.Processes(folder / "xvfb") as processes:
        display = k.Display(processes)
        screen = ScreenWatch(display.name)
        try:
            started = time.monotonic()
            process = processes.start("program_floor", [floor, *options, BACKGROUND],
                                      env=display.env)
            figures = paint_figures(screen, started, background, process.pid)
            figures["ready_s"] = float("nan")
            figures.update(settled_figures(process, settle, idle))
            return figures
        finally:
            screen.close()


COLUMNS = ("paint_ms", "paint_cpu_ms", "mapped_ms", "ready_s", "rss_mb", "pss_mb", "threads",
           "idle_cpu_pct")


def row(label, figures):
    return f"{label:<16}" + " ".join(f"{figures[c]:>12.2f}" for c in COLUMNS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(TOP / "build" / "release"))
    parser.add_argument("--floor", help="the floor program (default: bench/program/program_floor "
                        "of the release build, when built; 'none' leaves it out)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=5)
    parser.add_argument("--idle", type=float, default=30)
    args = parser.parse_args()

    build = pathlib.Path(args.build).resolve()
    if not (build / "kite-manager").exists():
        sys.exit(f"no program in {build}: build it first (see --help)")
    floor = args.floor or TOP / "build" / "release" / "bench" / "program" / "program_floor"
    floor = None if str(floor) == "none" or not pathlib.Path(floor).exists() else floor
    background = read_png_rgb(BACKGROUND)

    print(f"{build}, {args.runs} runs, {os.cpu_count()} cores, "
          f"load average {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    print(f"floor: {floor or 'left out'}")
    print(" " * 16 + " ".join(f"{c:>12}" for c in COLUMNS))
    kinds = [("program", None)]
    if floor:
        kinds += [("floor", ()), ("text floor", ("--texts",))]
    results = {label: [] for label, _ in kinds}
    with tempfile.TemporaryDirectory(prefix="kite-bench-") as scratch:
        for n in range(args.runs):
            for label, options in kinds:
                folder = pathlib.Path(scratch) / f"run{n}-{label.replace(' ', '-')}"
                if options is None:
                    figures = program_run(build, folder, background, args.settle, args.idle)
                else:
                    figures = floor_run(floor, folder, background, args.settle, args.idle,
                                        options)
                results[label].append(figures)
                print(row(f"{n + 1} {label}", figures), flush=True)
    medians = {label: {c: statistics.median(r[c] for r in runs) for c in COLUMNS}
               for label, runs in results.items()}
    for label, _ in kinds:
        print(row(f"median {label}", medians[label]))
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")

    program = medians["program"]
    bare = medians.get("floor")
    goals = [("first paint CPU", "paint_cpu_ms", 25, "ms"),
             ("first paint wall", "paint_ms", 30, "ms"),
             ("resident", "rss_mb", 10, "MB")]
    for name, column, margin, unit in goals:
        if bare is None:
            print(f"{name}: {program[column]:.2f} {unit} (no floor to judge against)")
            continue
        limit = bare[column] + margin
        verdict = "met" if program[column] <= limit else "MISSED"
        print(f"{name}: {program[column]:.2f} {unit}, goal at most floor {bare[column]:.2f} + "
              f"{margin} = {limit:.2f} {unit}: {verdict}")
    idle_limit = 0.15
    verdict = "met" if program["idle_cpu_pct"] <= idle_limit else "MISSED"
    print(f"idle CPU: {program['idle_cpu_pct']:.3f} % of one core, goal at most {idle_limit} %: "
          f"{verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
