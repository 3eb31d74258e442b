"""The program as a blind owner meets it: read over the accessibility bus, as a screen reader
reads it, on the program's own display and session bus."""

import os
import pathlib
import re
import unittest

import kite_atspi
import kite_e2e as k
from kite_case import KiteTestCase

# The roles an owner operates; each must say what it is.
OPERATED = ("push button", "combo box", "check box", "list item", "text")


def languages_as_listed():
    """The language list's entries as it shows them: English, then each language file's own
    name, in the order of their language ids."""
    names = {9: "English"}
    for source in (pathlib.Path(os.environ["KITE_SOURCE_DIR"]) / "resources/lang").glob("*.txt"):
        if source.name == "CMakeLists.txt":
            continue
        fields = dict(re.findall(r"^@(id|name) = (.*)$", source.read_text(encoding="utf-8"), re.M))
        names[int(fields["id"])] = fields["name"]
    return [names[key] for key in sorted(names)]


class ScreenReaderTest(KiteTestCase):
    def setUp(self):
        super().setUp()
        self.bus = kite_atspi.AccessibilityBus(self.processes, self.run_.env)
        self.run_.env = self.bus.program_env(self.run_.env)
        self.reader = None

    def read(self):
        """Starts the program with a transponder whose owner has days to redeem, waits until
        Activate is offered, and returns the screen reader on it."""
        self.start()
        log = self.run_.log
        log.wait_for("CKiteManagerDlg::ProcessSubscriptionInfo", 60)
        k.wait_until(lambda: re.search(r"-> 117\)", log.text()), 30, "Activate offered")
        self.reader = kite_atspi.ScreenReader(self.bus)
        self.addCleanup(self.reader.close)
        self.reader.wait_for_application("KITE Manager", 30)
        return self.reader

    def assert_all_named(self, controls):
        unnamed = [c for c in controls if c.role in OPERATED and not c.name.strip()]
        self.assertEqual(unnamed, [], "controls a screen reader cannot name")

    def test_the_main_window_reads_and_activates(self):
        reader = self.read()
        application = reader.wait_for_application("KITE Manager")
        self.assertNotIn("kite-manager", application["description"])
        controls = reader.controls()
        self.assert_all_named(controls)
        language_list = reader.find("combo box", "Language")
        entries = [c.name for c in controls
                   if c.role == "list item" and c.path[:2] == language_list.path]
        self.assertEqual(entries, languages_as_listed())
        labels = [c.name for c in controls if c.role == "label"]
        for line in ("Please click the activate button to activate your subscription",
                     "Connected to the internet", "Connected to the cradle",
                     "Transponder connected"):
            self.assertIn(line, labels)
        self.assertTrue(any(re.fullmatch(r"End date: \w+ \d+ \w+ \d{4}", name)
                            for name in labels), labels)
        # Hidden controls are not offered.
        names = {c.name for c in controls}
        self.assertNotIn("Set cradle time", names)

        # Tab goes round the enabled controls in the window's order, each named as it gets
        # the focus; nothing hidden gets it.
        reader.focus_events()
        cycle = ["ACTIVATE", "Notification settings", "Help", "Language"]
        seen = []
        for _ in range(len(cycle) + 1):
            before = reader.focused()
            self.window.key("Tab")
            focused = reader.wait_for(
                lambda r: (lambda f: f if f and (before is None or f.path != before.path)
                           else None)(r.focused()), 10, "the focus to move")
            seen.append(focused.name)
            events = reader.wait_for(lambda r: r.focus_events(), 10, "a focus event")
            self.assertEqual(events[-1], (focused.role, focused.name))
        start = cycle.index(seen[0])
        self.assertEqual(seen, ((cycle[start:] + cycle[:start]) * 2)[:len(seen)])

        # ACTIVATE through its accessible action, as a screen reader's user presses it.
        reader.press(reader.find("push button", "ACTIVATE"), "Press")
        self.run_.log.wait_for("CKiteManagerDlg::Activate_Transponder", 20)
        k.wait_until(lambda: re.search(
            r"-> 116\)", self.run_.log.text().split("Activate_Transponder", 1)[-1]),
            60, "the activation to finish")
        finished = ("Your transponder has been activated.",
                    "Everything is OK. Your transponder is active.")
        reader.wait_for(lambda r: any(c.name in finished for c in r.controls()), 20,
                        "the finished status read")
        self.close_window("Escape")

    def test_the_owner_form_reads_with_its_labels(self):
        reader = self.read()
        reader.press(reader.find("push button", "Notification settings"), "Press")
        reader.find("dialog", "Notifications")
        form = [c for c in reader.controls() if c.path[0] == 1]
        self.assert_all_named(form)
        edits = {c.name: c.text for c in form if c.role == "text"}
        self.assertEqual(edits, {"Email": "anna.berg@example.com", "Tel.number": "0612345678"})
        boxes = {c.name: "checked" in c.states for c in form if c.role == "check box"}
        self.assertEqual(boxes, {"Send notifications by email": True,
                                 "Send notifications by text message": False})
        reader.press(reader.find("push button", "Cancel"), "Press")
        reader.wait_for(lambda r: all(c.path[0] == 0 for c in r.controls()), 20,
                        "the form to close")
        self.close_window("Escape")


if __name__ == "__main__":
    unittest.main()
