"""Base class of the end-to-end tests: each case gets its own Xvfb display, program folder,
data folder and runtime folder under build/<preset>/e2e/<case>/, and everything it started is
ended when the case ends. A failing case leaves a screenshot and the log's tail there.
"""

import os
import pathlib
import signal
import unittest

import kite_e2e as k
from kite_run import KiteRun, one_transponder

# Client coordinates of the main window's controls (dialog units x 6/4, y 13/8).
ACTIVATE = (281 * 6 // 4 + 80, 273 * 13 // 8 + 12)
LANGUAGE_LIST = (394 * 6 // 4 + 60, 21 * 13 // 8 + 10)
OWNER_FORM = (467 * 6 // 4 + 12, 5 * 13 // 8 + 13)

# Where the main window shows its state, in client pixels: the status picture (control 1027),
# the middle of each status dot (controls 1006, 1002, 1014, 1015) and the face of Activate.
STATUS_PICTURE = (34 * 6 // 4, 50 * 13 // 8, 24 * 6 // 4, 24 * 13 // 8)
DOTS = {
    "internet": (230 * 6 // 4 + 10, 107 * 13 // 8 + 10),
    "cradle": (230 * 6 // 4 + 10, 163 * 13 // 8 + 10),
    "transponder": (230 * 6 // 4 + 10, 219 * 13 // 8 + 10),
    "subscription": (230 * 6 // 4 + 10, 275 * 13 // 8 + 10),
}
ACTIVATE_FACE = (281 * 6 // 4 + 14, 273 * 13 // 8 + 11)

# The colours of those pictures.
GREEN_DOT, RED_DOT, GREY_DOT = (70, 179, 20), (223, 72, 42), (162, 171, 165)
WARNING, GOOD = (241, 164, 22), (70, 179, 20)  # the warning triangle, the tick's disc
STATUS_BACKGROUND = (238, 242, 236)  # behind the status picture, and all there is without one
ACTIVATE_ENABLED, ACTIVATE_DISABLED = (60, 157, 16), (177, 215, 159)
OWNER_FORM_ENABLED = (253, 253, 253)  # the bell's white glyph; grey while disabled


def dots_are(image, **expected):
    """True when each named dot shows its expected colour."""
    return all(k.near(image.pixel(*DOTS[name]), colour) for name, colour in expected.items())


def status_picture_is(image, colour):
    """True when the status picture is mostly drawn in colour (a fifth of its box at least)."""
    return image.share(*STATUS_PICTURE, colour) > 0.2


def status_picture_is_blank(image):
    """True when the window shows no status picture."""
    return image.share(*STATUS_PICTURE, STATUS_BACKGROUND, 4) > 0.95


def activate_is(image, colour):
    return k.near(image.pixel(*ACTIVATE_FACE), colour)


# A docked transponder, active for two more months, whose owner has 30 days to redeem.
ONE_TRANSPONDER = one_transponder()


class KiteTestCase(unittest.TestCase):
    def setUp(self):
        self.build = pathlib.Path(os.environ["KITE_BUILD_DIR"])
        self.folder = self.build / "e2e" / self.id().split(".", 1)[-1]
        self.processes = k.Processes(self.folder / "xvfb")
        self.addCleanup(self.processes.stop_all)
        self.display = k.Display(self.processes)
        self.run_ = KiteRun(self.build, self.folder / "run", self.display)
        self.addCleanup(self.run_.close)
        self.addCleanup(self._keep_evidence)
        self.window = None

    def start(self, web_options=(), cradle_options=ONE_TRANSPONDER, web=True, cradles=True):
        """Starts the simulators and the program; returns the program's process."""
        if web:
            self.run_.start_web(*web_options)
        if cradles:
            self.run_.start_cradles(*cradle_options)
        self.run_.write_settings()
        self.program = self.run_.start_program()
        self.window = self.display.find_window("KITE Manager", 30)
        return self.program

    def close_window(self, how):
        """Closes the main window ("Escape", "close box", or "SIGTERM" as a session's end does)
        and checks that the program ended well: exit code 0, and no process of its own left
        running."""
        if how == "Escape":
            self.window.key("Escape")
        elif how == "SIGTERM":
            os.kill(self.program.pid, signal.SIGTERM)
        else:
            self.window.close()
        self.assertEqual(self.program.wait(20), 0, f"exit code after closing with {how}")
        self.assertFalse(os.path.exists(f"/proc/{self.program.pid}"), "the process is still there")
        self.assertEqual(k.session_processes(self.program.pid), [],
                         "processes the program started are still running")
        self.run_.log.wait_for("KM log closed.", 5)

    def _keep_evidence(self):
        if self.window is None or not self._failed():
            return
        try:
            self.window.screenshot().save_png(self.folder / "failure.png")
        except Exception as error:  # the evidence is a courtesy; the failure is the news
            print(f"no screenshot: {error}")
        print(f"\n--- {self.id()}: log tail ({self.folder}) ---\n{self.run_.log.tail(30)}")

    def _failed(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        errors = getattr(result, "errors", []) + getattr(result, "failures", [])
        return any(test is self for test, _ in errors)
