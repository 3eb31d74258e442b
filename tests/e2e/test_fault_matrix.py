"""KITE Manager under faults: one row per fault, each stating what the owner must see and what
must hold afterwards (no crash, no hang, no lost or broken file, the right status sentence,
the log lines that explain it, recovery once the fault has ended).

Every row runs the real program with both simulators under its own Xvfb display. Status
sentences are read from the daily log, which records each one the window shows
("UpdateStatus: ..."); that the window still answers is shown by closing it with Escape.
"""

import os
import pathlib
import re
import shutil
import signal
import socket
import struct
import subprocess
import time
import unittest
import urllib.parse
import urllib.request
from datetime import date

import kite_e2e as k
import test_update as update  # the module only: its test case must not run here
from kite_case import (ACTIVATE, DOTS, GREEN_DOT, LANGUAGE_LIST, ONE_TRANSPONDER, RED_DOT,
                       KiteTestCase)

# Status codes of the main window (sum of: 1 days to redeem, 4 active, 16 transponder
# present, 32 cradle connected, 64 internet not known to be down).
CONNECT_CRADLE = 64
DOCK_TRANSPONDER = 96
EVERYTHING_OK = 116
CLICK_ACTIVATE = 117
CONNECT_INTERNET = 52  # active transponder, no internet

ENGLISH = {
    CONNECT_CRADLE: "Please connect the cradle to your computer.",
    DOCK_TRANSPONDER: "No transponder detected.\nPlease dock your transponder in the cradle.",
    EVERYTHING_OK: "Everything is OK. Your transponder is active.",
    CLICK_ACTIVATE: "Please click the activate button to activate your subscription",
}

NOBODY = 65534
AS_NOBODY = ("setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups")
IS_ROOT = os.geteuid() == 0


class Row:
    """One fault: what the owner must see, and what must hold once it has passed."""

    def __init__(self, number, fault, sees, holds):
        self.number, self.fault, self.sees, self.holds = number, fault, sees, holds

    def method(self):
        return f"row_{self.number:02d}"


ROWS = [
    Row(1, "cradle unplugged during an activation, then plugged back",
        "the cradle line turns to not connected, the activation fails after its time-out",
        "the cradle is found again, the status matches what the service booked, window answers"),
    Row(2, "transponder taken out during an activation",
        "the transponder line turns to not detected, the activation fails after its time-out",
        "docked again the status matches what the service booked, window answers"),
    Row(3, "web service down at start, then up",
        "no internet connection, the sentence asking to connect to the internet",
        "once the service is up: connected, the subscription and the activate sentence"),
    Row(4, "web service slower than the activation time-out",
        "the activation fails after 15 s, nothing claims success",
        "the late answers leave the status true to what the service booked; service fast again:"
        " an activation succeeds"),
    Row(5, "garbage, empty body, HTTP 500, redirect loop from the web service",
        "no internet connection while the answers are bad, never a false success",
        "no crash or hang on any of them; good answers again: the activate sentence returns"),
    Row(6, "HTTPS with a self-signed certificate",
        "the security warning, no internet connection",
        "nothing is sent to the untrusted service beyond the refused handshake, window answers"),
    Row(7, "a second instance while the first runs; a start after SIGKILL",
        "the already-running warning; after the kill a normal start",
        "the second copy opens no main window, writes no log line and ends; the stale lock"
        " does not block the next start"),
    Row(8, "SIGKILL while settings.xml is written",
        "(the program is gone)",
        "settings.xml is the old file, whole; the next language change writes the new one"),
    Row(9, "disk full (log) or a read-only data folder (log and settings)",
        "the normal status sentences; the activation works",
        "the program runs on and the activation is booked; the language is stored where it can"
        " be, the read-only settings file is left whole"),
    Row(11, "cradle bus folder of another user, or world-writable",
        "the sentence asking to connect the cradle",
        "the folder is refused with a log line naming the reason, and left as it was"),
    Row(12, "a message thread faults: the cradle I/O thread, the window's, the centre's",
        "the window goes on; the cradle is found again after a cradle fault",
        "exactly one crash report in the daily log naming the product and the access violation;"
        " the window still closes normally"),
    Row(13, "language file truncated, with an oversized record, or wrong printf conversions",
        "English for the broken texts, the translation for the good ones",
        "no crash; a damaged file is left out of the language list, so its id gives English"),
    Row(14, "the version poll stalls (the service reads the request and never answers)",
        "no internet connection (red dot) once the poll's 6 s time-out has passed",
        "the service answers again: connected and the activate sentence within 30 s, no restart"),
    Row(15, "a relayed activation request stalls mid-activation",
        "the activation fails after its 15 s time-out, nothing claims success",
        "the stalled request times out and frees the connection: once the service answers, an"
        " activation succeeds without restart"),
    Row(17, "the version poll is redirected 302, then 307",
        "connected: the poll follows the chain as GET and gets its answer",
        "the chain's last request is a GET that the service answers; the activate sentence"
        " stays"),
    Row(16, "a version reply whose body never ends",
        "no internet connection while it lasts; the program's memory stays bounded",
        "good answers again: connected and the activate sentence within 30 s, no restart"),
    Row(18, "an endless body on the installer download",
        "the download dialog fails by itself: \"Download failed\", OK stays disabled, the bar"
        " as it was; a log line says how far the download came",
        "the download is cut at its 64 MiB cap, its memory is given back and nothing of it is"
        " left on disk; the dialog answers and Quit ends the program normally"),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_codes(text):
    """The status codes the window went through, in order."""
    return [int(m.group(1) or m.group(2)) for m in
            re.finditer(r'UpdateStatus: ".*? \((?:-?\d+ -> (\d+)|(\d+))\)"', text, re.S)]


def resident_kib(pid):
    """The resident memory of a process in KiB."""
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def lang_record(data):
    return struct.pack("<I", len(data)) + data


def lang_file(language_id, name, labels, count=None):
    """A language file: header word, id, display name and the labels as records."""
    body = b"".join(lang_record(key.encode()) + lang_record(text.encode())
                    for key, text in labels)
    return (struct.pack("<Ii", 0, language_id) + lang_record(name.encode())
            + struct.pack("<I", len(labels) if count is None else count) + body)


class FaultMatrixTest(KiteTestCase):
    # --- helpers --------------------------------------------------------------------------

    def control(self, **settings):
        """Changes the web service simulator's behaviour while it runs."""
        data = urllib.parse.urlencode(
            {name.replace("_", "-"): value for name, value in settings.items()}).encode()
        with urllib.request.urlopen(self.run_.web_url + "/sim/control", data, timeout=30) as reply:
            self.assertEqual(reply.read(), b"ok\n")

    def mark(self):
        return len(self.run_.log.text())

    def since(self, mark):
        return self.run_.log.text()[mark:]

    def wait_log(self, needle, mark=0, timeout=60):
        return k.wait_until(lambda: needle in self.since(mark), timeout,
                            f"log line containing '{needle}'")

    def wait_status(self, codes, mark=0, timeout=60):
        codes = (codes,) if isinstance(codes, int) else tuple(codes)
        def reached():
            seen = status_codes(self.since(mark))
            return seen and seen[-1] in codes
        return k.wait_until(reached, timeout, f"status {codes}")

    def wait_dot(self, line, colour, timeout=60):
        """Waits until the window shows the dot of a status line in that colour."""
        self.window.wait_for_picture(lambda image: k.near(image.pixel(*DOTS[line]), colour),
                                     timeout, f"the {line} dot to turn {colour}")

    def wait_requests(self, needle, count=1, timeout=60):
        return k.wait_until(lambda: self.run_.requests().count(needle) >= count, timeout,
                            f"{count} requests '{needle}'")

    def assert_alive(self, program):
        self.assertIsNone(program.poll(), "the program ended")

    def close(self, program):
        """The window still answers: Escape closes it, the program ends normally and leaves
        nothing running."""
        self.assert_alive(program)
        self.program = program
        self.close_window("Escape")

    def activate(self):
        mark = self.mark()
        self.window.click(*ACTIVATE)
        self.wait_log("CComCenter::ProcessActivate", mark, 30)
        return mark

    def booked(self):
        return "activation done 1234567" in self.run_.requests()

    def assert_status_matches_booking(self, mark):
        """After the fault the window comes to show what the service booked: the days used up
        (everything OK) or still there to redeem. The booking is read again on every look: a
        record the transponder took before the fault is confirmed to the service only once the
        cradle is back, a moment after the window shows it."""
        def matches():
            seen = status_codes(self.since(mark))
            return seen and seen[-1] == (EVERYTHING_OK if self.booked() else CLICK_ACTIVATE)
        k.wait_until(matches, 90, "the status to match what the service booked")

    def start_ready(self, **kwargs):
        program = self.start(**kwargs)
        self.wait_status(CLICK_ACTIVATE, 0, 90)
        return program

    def report(self, row, seen):
        print(f"\nrow {row.number} | {row.fault} | seen: {seen}")

    # --- the rows -------------------------------------------------------------------------

    def row_01(self, row):
        program = self.start_ready()
        mark = self.activate()
        self.run_.cradle_command("unplug 1")
        self.wait_dot("cradle", RED_DOT)
        self.wait_log("CKiteManagerDlg::ActivationFailed", mark, 60)
        after = self.mark()
        self.run_.cradle_command("plug 1")
        self.wait_log("Opened device: 0", after, 60)
        self.wait_dot("cradle", GREEN_DOT)
        self.assert_status_matches_booking(after)
        self.report(row, status_codes(self.since(mark)))
        self.close(program)

    def row_02(self, row):
        program = self.start_ready()
        mark = self.activate()
        self.run_.cradle_command("undock 1")
        self.wait_dot("transponder", RED_DOT)
        self.wait_log("CKiteManagerDlg::ActivationFailed", mark, 60)
        after = self.mark()
        self.run_.cradle_command("dock 1")
        self.wait_dot("transponder", GREEN_DOT)
        self.assert_status_matches_booking(after)
        self.report(row, status_codes(self.since(mark)))
        self.close(program)

    def row_03(self, row):
        port = free_port()
        self.run_.web_url = f"http://127.0.0.1:{port}"
        self.run_.start_cradles(*ONE_TRANSPONDER)
        self.run_.write_settings()
        program = self.run_.start_program()
        self.window = self.display.find_window("KITE Manager", 30)
        self.wait_status(CONNECT_INTERNET, 0, 90)
        self.wait_dot("internet", RED_DOT)
        mark = self.mark()
        self.run_.start_web("--port", str(port))
        self.wait_log("CKiteManagerDlg::ProcessSubscriptionInfo", mark, 90)
        self.wait_status(CLICK_ACTIVATE, mark, 60)
        self.wait_dot("internet", GREEN_DOT)
        self.report(row, status_codes(self.run_.log.text()))
        self.close(program)

    def row_04(self, row):
        program = self.start_ready()
        self.control(delay_ms=25000)
        mark = self.activate()
        self.wait_log("CKiteManagerDlg::ActivationFailed", mark, 60)
        self.assertNotIn("-> 116)", self.since(mark))
        self.control(delay_ms=0)
        after = self.mark()
        # The slow answers come in late; whatever they did, the window ends up telling it.
        k.wait_until(lambda: self.booked() or CLICK_ACTIVATE in status_codes(self.since(after)),
                     120, "the late answers to settle")
        if not self.booked():
            self.wait_status(CLICK_ACTIVATE, after, 90)
            again = self.activate()
            self.wait_status(EVERYTHING_OK, again, 90)
        self.assert_status_matches_booking(mark)
        self.report(row, status_codes(self.since(mark)))
        self.close(program)

    def row_05(self, row):
        program = self.start_ready()
        seen = {}
        for fault, setting, reply in (("garbage", {"garbage": 1}, "garbage"),
                                      ("empty body", {"empty_body": 1}, "empty body"),
                                      ("HTTP 500", {"http_error": 500}, "HTTP error 500"),
                                      ("redirect loop", {"redirect_loop": 1}, "redirect loop")):
            with self.subTest(fault=fault):
                before = self.run_.requests().count(reply)
                mark = self.mark()
                self.control(**setting)
                # The version check and the subscription query both meet the bad answers.
                self.run_.cradle_command("undock 1")
                self.run_.cradle_command("dock 1")
                self.wait_requests(reply, before + 4, 60)
                codes = status_codes(self.since(mark))
                self.assertNotIn(EVERYTHING_OK, codes)
                self.assert_alive(program)
                seen[fault] = codes
                self.control(**{name: 0 for name in setting})
                self.wait_status(CLICK_ACTIVATE, mark, 90)
        self.report(row, seen)
        self.close(program)

    def row_06(self, row):
        certificate, key = self.folder / "cert.pem", self.folder / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", certificate], check=True, capture_output=True)
        program = self.start(web_options=("--cert", certificate, "--key", key))
        self.assertTrue(self.run_.web_url.startswith("https://"))
        # One warning per connection (the relayed records and the version check), then the
        # transfers fail quietly: dismissing the warnings frees the window for good.
        self.display.find_window("Security-problem", 60)
        warnings = set()
        def dismissed():
            ids = self.display.window_ids("Security-problem")
            warnings.update(ids)
            if ids:
                k.Window(self.display, ids[-1]).key("Return")  # the newest is on top
            return not ids and CONNECT_INTERNET in status_codes(self.run_.log.text())
        k.wait_until(dismissed, 90, "the warnings to be dismissed", interval=1)
        self.wait_dot("internet", RED_DOT)
        attempts = self.run_.log.text().count("Request SubscriptionInfo, attempt")
        self.wait_log_count("Request SubscriptionInfo, attempt", attempts + 2, 60)
        # A connection opened anew (once the old one is dropped) warns once more; what must not
        # happen is a warning for every failed transfer, dozens by now.
        k.wait_until(dismissed, 30, "the warnings to be dismissed", interval=1)
        self.assertLessEqual(len(warnings), 4, "a warning for every failed transfer")
        self.assertEqual(self.run_.requests(), "", "a request reached the untrusted service")
        self.report(row, f"{len(warnings)} warning(s); {status_codes(self.run_.log.text())}")
        self.close(program)

    def internet_lost_then_back(self, row, program, fault, reply, polls=2):
        """The version poll meets a fault (polls times): the internet shows as lost; once the
        fault is lifted the window comes back by itself. Returns the KiB the program grew
        meanwhile."""
        mark = self.mark()
        memory = resident_kib(program.pid)
        self.control(**fault)
        self.wait_requests(reply, polls, max(30, 3 * polls))
        k.wait_until(lambda: any(not code & 64 for code in status_codes(self.since(mark))), 30,
                     "the internet to show as lost")
        self.wait_dot("internet", RED_DOT)
        self.assertNotIn(EVERYTHING_OK, status_codes(self.since(mark)))
        grown = resident_kib(program.pid) - memory
        lifted = self.mark()
        started = time.monotonic()
        self.control(**{name: "" for name in fault})
        self.wait_status(CLICK_ACTIVATE, lifted, 30)
        self.wait_dot("internet", GREEN_DOT)
        recovery = time.monotonic() - started
        self.report(row, f"memory grew {grown} KiB; recovered in {recovery:.1f} s; "
                         f"{status_codes(self.since(mark))}")
        return grown

    def row_14(self, row):
        program = self.start_ready()
        self.internet_lost_then_back(row, program, {"stall": "/version.php"},
                                     "/version.php stalled")
        self.close(program)

    def row_15(self, row):
        program = self.start_ready()
        self.control(stall="/index.php")
        mark = self.activate()
        self.wait_requests("/index.php stalled", 1, 30)
        self.wait_log("CKiteManagerDlg::ActivationFailed", mark, 60)
        self.assertNotIn("-> 116)", self.since(mark))
        lifted = self.mark()
        started = time.monotonic()
        self.control(stall="")
        k.wait_until(lambda: self.booked() or CLICK_ACTIVATE in status_codes(self.since(lifted)),
                     60, "the window to come back")
        if not self.booked():
            again = self.activate()
            self.wait_status(EVERYTHING_OK, again, 60)
        self.assert_status_matches_booking(mark)
        self.report(row, f"recovered in {time.monotonic() - started:.1f} s; "
                         f"{status_codes(self.since(mark))}")
        self.close(program)

    def row_16(self, row):
        program = self.start_ready()
        # Each reply is cut at 1 MiB; the service would send a gigabyte. A dozen such replies
        # leave the program less than 4 MB bigger: their buffers are given back.
        grown = self.internet_lost_then_back(row, program, {"endless_body": "/version.php"},
                                             "/version.php endless body", polls=12)
        self.assertLess(grown, 4 * 1024, "memory grew with the endless bodies")
        self.close(program)

    def row_17(self, row):
        program = self.start_ready()
        mark = self.mark()
        start = len(self.run_.requests())
        self.control(redirect_chain="/version.php")
        self.wait_requests("redirect 307", self.run_.requests().count("redirect 307") + 3, 30)
        # The chains ended in answered polls (GET, as the 302 made them): the internet never
        # shows as lost.
        chains = self.run_.requests()[start:]
        self.assertGreaterEqual(chains.count("/version.php -> type 1"), 2, chains)
        self.assertTrue(all(code & 64 for code in status_codes(self.since(mark))),
                        status_codes(self.since(mark)))
        self.wait_dot("internet", GREEN_DOT)
        self.control(redirect_chain="")
        self.wait_status(CLICK_ACTIVATE, 0, 30)
        self.report(row, status_codes(self.since(mark)))
        self.close(program)

    def row_18(self, row):
        files = update.UpdateFiles(self.folder / "files")
        installer = f"/kitemanager/{update.INSTALLER}"
        dialog, _ = update.offer_update(self, files, "--endless-body", installer)
        memory = resident_kib(self.program.pid)
        mark = self.mark()
        started = time.monotonic()
        dialog.click(*update.OK)
        self.wait_log("Update download failed", mark, 60)
        ended = time.monotonic() - started
        # The transfer failed: only Quit remains, the bar stays where the unknown total left it.
        dialog.wait_for_picture(lambda image: k.near(image.pixel(*update.OK_FACE),
                                                     update.OK_DISABLED)
                                and not update.bar_full(image), 20, "the failed download")
        downloads = self.run_.requests(update.DOWNLOADS)
        self.assertIn(f"{installer} endless body", downloads)
        self.assertNotIn(".sig", downloads, "a signature fetched for a failed download")
        grown = resident_kib(self.program.pid) - memory
        self.assertLess(grown, 32 * 1024, "the cut download's memory was kept")
        data = self.run_.program
        left = sorted(str(path.relative_to(data)) for path in
                      [*data.glob("KiteManager_Setup*"), *data.glob("Update/*"),
                       *data.glob("Fail.html")])
        self.assertEqual(left, [], "files of the failed download left behind")
        failed = [line for line in self.since(mark).splitlines() if "Update download" in line]
        self.assert_alive(self.program)
        dialog.click(*update.QUIT)
        self.assertEqual(self.program.wait(30), 0)
        self.assertEqual(k.session_processes(self.program.pid), [])
        self.report(row, f"failed after {ended:.1f} s; memory kept {grown} KiB; {failed}")

    def wait_log_count(self, needle, count, timeout=60):
        return k.wait_until(lambda: self.run_.log.text().count(needle) >= count, timeout,
                            f"{count} log lines containing '{needle}'")

    def row_07(self, row):
        first = self.start_ready()
        opened = self.run_.log.text().count("KM log opened.")
        second = self.run_.start_program("second")
        box = self.display.find_window("KITE Manager", 30, exclude=(self.window,))
        threads = (k.thread_count(first.pid), k.thread_count(second.pid))
        box.key("Return")
        self.assertEqual(second.wait(30), 0)
        self.assertEqual(self.run_.log.text().count("KM log opened."), opened,
                         "the second copy wrote to the log")
        self.assert_alive(first)
        self.assertEqual(self.display.window_ids("KITE Manager"), [self.window.id])

        self.run_.processes.stop("kite-manager", signal.SIGKILL)
        self.assertEqual(first.returncode, -signal.SIGKILL)
        mark = self.mark()
        third = self.run_.start_program("third")
        self.window = self.display.find_window("KITE Manager", 30)
        self.wait_log("KM log opened.", mark, 30)
        self.wait_status(CLICK_ACTIVATE, mark, 90)
        self.report(row, f"warning box (threads of the first and second copy: {threads}),"
                         " then a normal start after the kill")
        self.close(third)

    def choose_second_language(self, done, timeout=60):
        """Picks the language below the current one in the language list, until done()."""
        def chosen():
            if done():
                return True
            self.window.click(*LANGUAGE_LIST)
            self.window.key("Down")
            self.window.key("Return")
            return False
        k.wait_until(chosen, timeout, "the language to be chosen", interval=10)

    def row_08(self, row):
        self.run_.env["KITE_TEST_FAULT"] = "write:settings.xml"
        program = self.start_ready()
        settings = self.run_.program / "settings.xml"
        old = settings.read_bytes()
        self.choose_second_language(lambda: program.poll() is not None)
        self.assertEqual(program.wait(30), -signal.SIGKILL, "not stopped at the write")
        self.assertEqual(settings.read_bytes(), old, "settings.xml changed by a write cut short")
        leftovers = sorted(p.name for p in self.run_.program.glob("settings.xml.*"))

        del self.run_.env["KITE_TEST_FAULT"]
        mark = self.mark()
        again = self.run_.start_program("again")
        self.window = self.display.find_window("KITE Manager", 30)
        self.wait_status(CLICK_ACTIVATE, mark, 90)
        self.choose_second_language(lambda: 'language="9"' not in self.run_.settings())
        text = settings.read_text()
        self.assertRegex(text, r'^<\?xml[^>]*\?>\s*<settings [^>]*/>\s*$')
        self.assertIn(f'webserver="{self.run_.web_url}"', text)
        self.report(row, f"killed at the write; old file kept; leftover temporary files {leftovers}")
        self.close(again)

    def row_09(self, row):
        with self.subTest(fault="disk full (log on /dev/full)"):
            self._row_09_disk_full()
        with self.subTest(fault="read-only data folder"):
            if not IS_ROOT:
                self.skipTest("needs root: the program runs as another user for whom the"
                              " root-owned data folder is read-only")
            self._row_09_read_only()
        self.report(row, "normal start, activation booked, program closes normally")

    def _row_09_disk_full(self):
        log_folder = self.run_.program / "Log"
        log_folder.mkdir()
        (log_folder / f"{date.today().isoformat()}.log").symlink_to("/dev/full")
        program = self.start()
        self.activate_blind(program)
        self.choose_second_language(lambda: 'language="9"' not in self.run_.settings())
        self.close_blind(program)
        self.run_.processes.stop("kiteweb-sim")
        self.run_.processes.stop("kite-cradle-sim")
        shutil.rmtree(log_folder)
        (self.run_.folder / "requests.log").unlink()  # the next service's requests alone

    def _row_09_read_only(self):
        # Root writes everywhere: the program runs as another user, for whom the data folder
        # (owned by root) is read-only. Its runtime folder and cradle bus are its own.
        for entry in self.run_.runtime.iterdir():  # the first run's bus and locks are root's
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()
        os.chown(self.run_.runtime, NOBODY, NOBODY)
        self.run_.web_url = None
        self.run_.start_web()
        self.run_.write_settings()
        settings = self.run_.program / "settings.xml"
        # The first run, as root, made the file private to root; another user's data folder
        # may hold a settings file this user can read but not write.
        settings.chmod(0o644)
        old = settings.read_bytes()
        self.run_.processes.start("kite-cradle-sim", [
            *AS_NOBODY, self.build / "tools/cradle-sim/kite-cradle-sim", *ONE_TRANSPONDER],
            env=self.run_.env, stdin=True)
        program = self.run_.processes.start(
            "kite-manager", [*AS_NOBODY, self.run_.program / "kite-manager"],
            env=dict(self.run_.env, HOME=str(self.run_.runtime)))
        self.window = self.display.find_window("KITE Manager", 30)
        self.activate_blind(program)
        # The choice is made, but cannot be stored: the file stays as it was.
        self.window.click(*LANGUAGE_LIST)
        self.window.key("Down")
        self.window.key("Return")
        self.assertEqual(settings.read_bytes(), old)
        self.assertFalse((self.run_.program / "Log").exists())
        self.close_blind(program)
        self.assertEqual(settings.read_bytes(), old)
        self.assertEqual(sorted(p.name for p in self.run_.program.glob("settings.xml*")),
                         ["settings.xml"])

    def activate_blind(self, program):
        """Activates without the daily log to watch: the service's request log tells."""
        self.wait_requests("subscription query 1234567", 1, 90)
        def clicked():
            self.assert_alive(program)
            if "activation request 1234567" in self.run_.requests():
                return True
            self.window.click(*ACTIVATE)
            return False
        k.wait_until(clicked, 60, "the activation to start", interval=2)
        self.wait_requests("activation done 1234567", 1, 90)

    def close_blind(self, program):
        self.assert_alive(program)
        self.window.key("Escape")
        self.assertEqual(program.wait(30), 0)

    def row_11(self, row):
        bus = self.run_.runtime / "kite-cradles"
        seen = []
        self.run_.start_web()
        self.run_.write_settings()
        for case, mode, owner, reason in (
                ("world-writable", 0o777, os.geteuid(), "does not have mode 0700"),
                ("another user's", 0o700, NOBODY, "is owned by another user")):
            with self.subTest(case=case):
                if owner != os.geteuid() and not IS_ROOT:
                    self.skipTest("needs root: only root gives the folder to another user")
                bus.mkdir(exist_ok=True)
                os.chown(bus, owner, owner)
                bus.chmod(mode)
                mark = self.mark()
                name = f"kite-manager-{owner}"
                program = self.run_.start_program(name)
                try:
                    self.window = self.display.find_window("KITE Manager", 30)
                    self.wait_log(f"{bus} {reason}", mark, 60)
                    self.wait_status(CONNECT_CRADLE, mark, 60)
                    self.wait_dot("cradle", RED_DOT)
                    # Refused, not repaired or used: the folder is as it was.
                    info = bus.stat()
                    self.assertEqual((info.st_mode & 0o7777, info.st_uid), (mode, owner))
                    self.assertEqual(list(bus.iterdir()), [])
                    self.assertEqual(self.since(mark).count(reason), 1, "logged again and again")
                    seen.append(f"{case}: {status_codes(self.since(mark))}")
                    self.close(program)
                finally:
                    self.run_.processes.stop(name)
                bus.rmdir()
        self.report(row, seen)

    def row_12(self, row):
        self.run_.start_web()
        self.run_.start_cradles(*ONE_TRANSPONDER)
        self.run_.write_settings()
        seen = {}
        # The thread the test build faults on purpose, and the frame its report must name.
        for target, frame in (("cradle", "CD2XXCom::PollLoop()"),
                              ("window", "CKiteManagerMessageThread::Dispatch"),
                              ("center", "CComCenter::Run()")):
            with self.subTest(thread=target):
                mark = self.mark()
                name = f"kite-manager-{target}"
                program = self.start_with_fault(name, target)
                try:
                    self.window = self.display.find_window("KITE Manager", 30)
                    self.wait_log("caused an Access Violation", mark, 60)
                    if target == "cradle":
                        # The cradle is found again on the centre's next search; all goes on.
                        self.wait_status(CLICK_ACTIVATE, mark, 90)
                    text = self.since(mark)
                    # The report reaches the log whole, one dated log line per report line.
                    report = log_texts(text)
                    reports = re.findall(r"<message>\s*(.*?)\s*</message>", report, re.S)
                    self.assertEqual(len(reports), 1, reports)
                    self.assertRegex(reports[0], r"^KITE Manager caused an Access Violation"
                                     r" \(0xc0000005\) in module  at [0-9a-f]{4}:[0-9a-f]{16}\.$")
                    self.assertIn("<system>", report)
                    self.wait_log("</registers>", mark, 30)
                    self.assertIn(frame, self.run_.processes.output(name))
                    seen[target] = status_codes(text)
                    self.close(program)
                finally:
                    self.run_.processes.stop(name)
        self.report(row, f"one crash report each, window closes normally; statuses {seen}")

    def start_with_fault(self, name, target):
        return self.run_.processes.start(name, [self.run_.program / "kite-manager"],
                                         env=dict(self.run_.env, KITE_TEST_FAULT=target))

    def row_13(self, row):
        good = ("kiteLabel_EverythingOK", "Alles in Ordnung.")
        ready = ("kiteLabel_ClickActivateToRedeem", "Bitte aktivieren Sie Ihr Abonnement")
        languages = self.run_.program / "Languages"
        (languages / "Formats.lang").write_bytes(lang_file(2001, "Formats", [
            ("kiteLabel_ConnectCradle", "Wiege %s anschliessen %n"),  # writes through a pointer
            ("kiteLabel_DockTransponder", "Kein Transponder %d"),     # an argument too many
            good, ready]))
        truncated = lang_file(2002, "Truncated", [good, ready, ("kiteLabel_ConnectCradle", "x")])
        (languages / "Truncated.lang").write_bytes(truncated[:-3])
        (languages / "Oversized.lang").write_bytes(lang_file(2003, "Oversized", [
            good, ("kiteLabel_DockTransponder", "y" * 5000), ready]))
        (languages / "Empty.lang").write_bytes(b"")
        (languages / "Short.lang").write_bytes(struct.pack("<Ii", 0, 2004) + b"\x40\0")

        self.run_.start_web()
        self.run_.start_cradles(*ONE_TRANSPONDER)
        seen = {}
        english = {CONNECT_CRADLE: ENGLISH[CONNECT_CRADLE], DOCK_TRANSPONDER: ENGLISH[DOCK_TRANSPONDER],
                   EVERYTHING_OK: ENGLISH[EVERYTHING_OK], CLICK_ACTIVATE: ENGLISH[CLICK_ACTIVATE]}
        # The damaged files are left out of the language list: their ids give English.
        for language, expected in (
                (2001, {**english, EVERYTHING_OK: good[1], CLICK_ACTIVATE: ready[1]}),
                (2002, english), (2003, english), (2004, english)):
            with self.subTest(language=language):
                self.run_.write_settings(language=language)
                mark = self.mark()
                name = f"kite-manager-{language}"
                program = self.run_.start_program(name)
                try:
                    self.window = self.display.find_window("KITE Manager", 30)
                    self.wait_status(CLICK_ACTIVATE, mark, 90)
                    shown = dict(sentences(self.since(mark)))
                    for code, sentence in shown.items():
                        if code in expected:
                            self.assertEqual(sentence, expected[code], f"status {code}")
                    seen[language] = sorted(shown)
                    self.close(program)
                finally:
                    self.run_.processes.stop(name)
        self.report(row, seen)


def sentences(text):
    """The status sentences the window showed, with their codes, in order. The log shows a
    sentence's line breaks escaped, so that each of its lines is one the program wrote."""
    return [(int(m.group(2) or m.group(3)), m.group(1).replace("\\r\\n", "\n"))
            for m in re.finditer(r'UpdateStatus: "(.*?) \((?:-?\d+ -> (\d+)|(\d+))\)"', text, re.S)]


def log_texts(text):
    """The log's texts without the date and time that begin each line. The time leaves out
    a zero hour, and a zero minute after it ("11:41.488", "7.500" just after midnight)."""
    return re.sub(r"(?m)^\d{4}-\d\d-\d\d (?:\d{1,2}:){0,2}\d{1,2}\.\d{3} ", "", text)


def _make_row_test(row):
    def test(self):
        getattr(self, row.method())(row)
    test.__name__ = f"test_{row.method()}"
    test.__doc__ = f"{row.number}. {row.fault}: sees {row.sees}; holds: {row.holds}"
    return test


for _row in ROWS:
    if hasattr(FaultMatrixTest, _row.method()):
        setattr(FaultMatrixTest, f"test_{_row.method()}", _make_row_test(_row))


if __name__ == "__main__":
    unittest.main()
