"""The window as a screen reader reads it (tests/e2e/kite_atspi.py), judged against the truth:
the internet, cradle and transponder lines, the status sentence, the end date, and whether
Activate and the owner form button are offered. Texts are compared in the language the window
shows, from the program's own label tables."""

import calendar
import datetime
import pathlib
import re
import time

import kite_atspi
from soak_oracle import CRADLE, INTERNET, PRESENT, TRANSPONDER_BITS

SOURCE = pathlib.Path(__file__).resolve().parents[2]
ENGLISH = 9
ANSWER_S = 3.0  # the window answers within 2 s; the reader's own walk on a loaded machine more

# The status sentence's label for each status code.
STATUS_KEYS = {
    0: "kiteLabel_ConnectCradle", 64: "kiteLabel_ConnectCradle",
    32: "kiteLabel_DockTransponder", 96: "kiteLabel_DockTransponder",
    50: "kiteLabel_ConnectInternetOrRenew", 56: "kiteLabel_ConnectInternetOrRenew",
    52: "kiteLabel_ConnectInternet", 114: "kiteLabel_BuyRenewal",
    115: "kiteLabel_ClickActivateToRedeemReactivate", 116: "kiteLabel_EverythingOK",
    117: "kiteLabel_ClickActivateToRedeem", 120: "kiteLabel_BuySubscription",
    121: "kiteLabel_ClickActivateToRedeemActivate",
}
OUTCOMES = ("kiteLabel_ActivatedTransponder", "kiteLabel_ActivationFailed",
            "kiteLabel_LastActivationFailed")
ESCAPES = {"r": "\r", "n": "\n", "t": "\t", "s": " ", "\\": "\\", '"': '"'}


def _unescape(text):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), text)


def load_labels():
    """Every language's labels by language id: English from the program's built-in table, the
    others from their sources."""
    tables = {ENGLISH: {key: _unescape(text) for key, text in re.findall(
        r'\{"(\w+)",\s*"((?:[^"\\]|\\.)*)"\}', (SOURCE / "localisation/DefaultLabels.cpp").read_text())}}
    for source in (SOURCE / "resources/lang").glob("*.txt"):
        if source.name == "CMakeLists.txt":
            continue
        fields, labels = {}, {}
        for line in source.read_text(encoding="utf-8").splitlines():
            match = re.match(r"^(@?\w+) = (.*)$", line)
            if match:
                key, text = match.groups()
                (fields if key.startswith("@") else labels)[key] = _unescape(text)
        tables[int(fields["@id"])] = labels
    return tables


def words(text):
    return " ".join(text.split())


class WindowReader:
    """A screen reader on the program's accessibility bus."""

    def __init__(self, bus):
        self.reader = kite_atspi.ScreenReader(bus)
        self.reader.wait_for_application("KITE Manager", 60)
        self.labels = load_labels()
        self.slowest = 0.0
        self.late = 0  # reads the window took longer than ANSWER_S to answer
        self.walks_restarted = 0

    def close(self):
        self.reader.close()

    def read(self):
        """The showing controls; the time the window took to answer is kept. A control that
        goes away during the walk (a tooltip, a closing form) makes the walk start again, as a
        screen reader's does."""
        for attempt in range(5):
            started = time.monotonic()
            try:
                controls = self.reader.controls()
            except RuntimeError as error:
                if "No such object" not in str(error) or attempt == 4:
                    raise
                self.walks_restarted += 1
                time.sleep(0.2)
                continue
            took = time.monotonic() - started
            self.slowest = max(self.slowest, took)
            self.late += took > ANSWER_S
            return controls

    def label(self, language, key):
        table = self.labels.get(language) or self.labels[ENGLISH]
        return words(table.get(key) or self.labels[ENGLISH][key])

    def button(self, controls, language, key):
        """The showing push button named by that label, or None."""
        name = self.label(language, key)
        for control in controls:
            if control.role == "push button" and words(control.name) == name:
                return control
        return None

    def press_activate(self, language):
        """Presses Activate through its accessible action, as a screen reader does; False
        when it is not offered (hidden or disabled)."""
        for attempt in range(5):
            activate = self.button(self.read(), language, "kiteButton_Activate")
            if activate is None or "enabled" not in activate.states:
                return False
            try:
                self.reader.press(activate)
                return True
            except RuntimeError as error:  # it went away: find it again, as a walk does
                if "No such object" not in str(error) or attempt == 4:
                    raise
                self.walks_restarted += 1
                time.sleep(0.2)
        return False

    def success_shown(self, controls, language):
        texts = {words(c.name) for c in controls if c.role == "label"}
        return self.label(language, "kiteLabel_ActivatedTransponder") in texts

    def differences(self, expected, world, language):
        """What the screen reader hears that the truth contradicts (empty: nothing)."""
        controls = self.read()
        texts = {words(c.name) for c in controls if c.role == "label"}
        found = []

        def line(what, keys):
            wanted = [self.label(language, key) for key in keys]
            if not texts & set(wanted):
                found.append(f"the {what} line is none of {wanted}")

        if expected.mask & INTERNET:
            line("internet", ["kitelabel_ConnectedToInternet" if expected.code & INTERNET
                              else "kitelabel_NoInternetConnection"])
        line("cradle", ["kitelabel_ConnectedToCradle"] if expected.code & CRADLE
             else ["kitelabel_NotConnectedToCradle", "kiteLabel_SearchingCradle"])
        if expected.code & CRADLE and expected.mask & PRESENT:
            line("transponder", ["kiteLabel_TransponderConnected" if expected.code & PRESENT
                                 else "kiteLabel_TransponderNotDetected"])
        if expected.mask == 127 and expected.code in STATUS_KEYS:
            # The outcome of the owner's last activation stands until the status changes.
            line("status", [STATUS_KEYS[expected.code], *OUTCOMES])
        activate = self.button(controls, language, "kiteButton_Activate")
        shown = ("hidden" if activate is None else
                 "enabled" if "enabled" in activate.states else "disabled")
        if expected.activate and shown != expected.activate:
            found.append(f"Activate is {shown} to the screen reader, expected {expected.activate}")
        owner = self.button(controls, language, "kiteLabel_ToolTip_Notifications")
        offered = owner is not None and "enabled" in owner.states
        if expected.owner_form is not None and offered != expected.owner_form:
            found.append(f"the owner form button is {'' if offered else 'not '}offered to the "
                         f"screen reader")
        t = world.present() if expected.mask & TRANSPONDER_BITS and expected.code & PRESENT else None
        if t and language == ENGLISH:
            found += self._end_date(texts, t.end)
        return found

    def _end_date(self, texts, end):
        """The end date line in English: the day before the transponder's end time."""
        shown = [t for t in texts if t.startswith("End date:")]
        day = datetime.date.fromtimestamp(end - 86400)
        for text in shown:
            match = re.search(r"(\d+) (\w+) (\d{4})", text)
            if match and (int(match.group(1)), match.group(2), int(match.group(3))) == (
                    day.day, calendar.month_name[day.month], day.year):
                return []
        return [f"the end date line is {shown}, expected {day:%d %B %Y}"]
