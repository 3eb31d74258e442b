"""Starts an installed KITE Manager (the program file in its installed folder) under a private
Xvfb and checks that it paints its window: its pictures, the internet dot turning red (its web service is a closed port, so nothing leaves the machine), the status
sentence in the daily log, the USB back end's module loaded at the first search; then Escape
closes it and it ends with exit code 0.

    first_paint.py <folder>/lib/kite-manager/kite-manager

For a package's files extracted anywhere but /usr: the program folder is then its data folder,
where this writes its settings. It uses the whole-program tests' harness (tests/e2e).
"""

import os
import pathlib
import socket
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
import kite_e2e as k  # noqa: E402
from kite_case import DOTS, RED_DOT  # noqa: E402


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]  # free again once closed: nothing listens there


def colours(image):
    """The number of colours on a coarse grid over the window: a painted window has many."""
    return len({image.pixel(x, y) for x in range(0, image.width, 16)
                for y in range(0, image.height, 16)})


def main(program):
    program = pathlib.Path(program).resolve()
    folder = program.parent
    (folder / "settings.xml").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<settings language="9" webserver="http://127.0.0.1:{closed_port()}"/>\n')
    with tempfile.TemporaryDirectory(prefix="kite-first-paint-") as scratch, \
            k.Processes(pathlib.Path(scratch) / "output") as processes:
        runtime = pathlib.Path(scratch) / "runtime"
        runtime.mkdir(mode=0o700)
        display = k.Display(processes)
        env = dict(display.env, HOME=scratch, XDG_RUNTIME_DIR=str(runtime),
                   XDG_DATA_HOME=str(pathlib.Path(scratch) / "data"),
                   # No session bus: nothing to start one on demand and leave it behind.
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/no-bus")
        proc = processes.start("kite-manager", [program], env=env)
        log = k.DailyLog(folder)
        try:
            window = display.find_window("KITE Manager", 60)
            window.wait_for_picture(
                lambda image: k.near(image.pixel(*DOTS["internet"]), RED_DOT)
                and colours(image) > 20, 60, "the window painted, its internet dot red")
            log.wait_for("UpdateStatus:", 30)
            # The first search for cradles loads the USB back end from the program's folder.
            k.wait_until(lambda: str(folder / "kite-cradle-ftdi.so") in
                         pathlib.Path(f"/proc/{proc.pid}/maps").read_text(), 30,
                         "the USB back end's module to be loaded")
            if "USB cradles unavailable" in log.text():
                raise SystemExit(f"the USB back end did not load:\n{log.tail()}")
            window.key("Escape")
            code = proc.wait(30)
        except Exception:
            print(processes.output("kite-manager")[-4000:], file=sys.stderr)
            print(log.tail(), file=sys.stderr)
            raise
        if code != 0:
            raise SystemExit(f"the program ended with {code}:\n{log.tail()}")
        print(f"first paint: {program} painted its window and ended normally")


if __name__ == "__main__":
    main(sys.argv[1])
