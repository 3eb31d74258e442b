"""The program on a Wayland desktop: under a headless Wayland compositor (weston), with Qt's
Wayland platform and no X display, it starts, shows a docked transponder's status and ends
normally when the session ends it.

Without X there is no xdotool: the status is read from the daily log and seen on the
compositor's screen (weston-screenshooter, which weston offers with --debug), and the window
is closed by a termination signal, which the program handles as its close box.
"""

import os
import pathlib
import re
import signal
import subprocess
import unittest

import kite_e2e as k
from kite_case import GREEN_DOT, ONE_TRANSPONDER
from kite_run import KiteRun

SOCKET = "kite-wayland-0"


class WaylandTest(unittest.TestCase):
    def setUp(self):
        self.build = pathlib.Path(os.environ["KITE_BUILD_DIR"])
        self.folder = self.build / "e2e" / self.id().split(".", 1)[-1]
        self.run_ = KiteRun(self.build, self.folder / "run")
        self.addCleanup(self.run_.close)
        # The compositor's socket lives in the run's own runtime folder, apart from any other.
        env = {name: value for name, value in self.run_.env.items()
               if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.compositor = self.run_.processes.start("weston", [
            "weston", "--backend=headless-backend.so", "--use-pixman", "--width=1024",
            "--height=768", "--no-config", "--idle-time=0", "--debug", f"--socket={SOCKET}"],
            env=env)
        socket = self.run_.runtime / SOCKET
        k.wait_until(lambda: socket.exists() or self.compositor.poll() is not None, 20,
                     "the compositor's socket")
        self.assertIsNone(self.compositor.poll(),
                          "weston ended:\n" + self.run_.processes.output("weston"))
        self.run_.env = dict(env, WAYLAND_DISPLAY=SOCKET, QT_QPA_PLATFORM="wayland")

    def screenshot(self):
        """The compositor's whole screen."""
        folder = self.folder / "screenshots"
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.glob("*.png"):
            old.unlink()
        subprocess.run(["weston-screenshooter"], cwd=folder, env=self.run_.env, check=True,
                       timeout=20, capture_output=True)
        return k.Image.from_png(next(folder.glob("*.png")).read_bytes())

    def test_starts_shows_the_docked_transponder_and_ends_on_a_signal(self):
        run = self.run_
        run.start_web()
        run.start_cradles(*ONE_TRANSPONDER)
        run.write_settings()
        program = run.start_program()

        # A docked transponder whose owner has days to redeem: Activate is offered.
        k.wait_until(lambda: program.poll() is not None
                     or re.search(r"-> 1(15|17|21)\)", run.log.text()), 60,
                     "the docked transponder's status")
        self.assertIsNone(program.poll(), "the program ended:\n" + run.processes.output("kite-manager"))
        # On screen: the window with its four green status dots (each about 200 pixels).
        image = k.wait_until(
            lambda: (lambda image: image if self.green_pixels(image) > 600 else None)(
                self.screenshot()), 30, "the window's green dots on the screen", interval=0.2)
        image.save_png(self.folder / "screen.png")

        os.kill(program.pid, signal.SIGTERM)
        self.assertEqual(program.wait(20), 0, run.processes.output("kite-manager"))
        self.assertEqual(k.session_processes(program.pid), [],
                         "processes the program started are still running")
        run.log.wait_for("KM log closed.", 5)
        # Qt spoke Wayland to the compositor: no platform complaint on the way.
        self.assertNotRegex(run.processes.output("kite-manager"),
                            r"(?i)could not (connect|load)|failed to create")

    @staticmethod
    def green_pixels(image):
        return image.share(0, 0, image.width, image.height, GREEN_DOT, 8) * image.width * image.height


if __name__ == "__main__":
    unittest.main()
