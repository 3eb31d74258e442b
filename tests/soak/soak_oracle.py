"""The oracle: what the window must show for the truth the world holds, and the window as read
from outside (its pixels, and the status it has logged), compared item by item."""

import pathlib
import re

import kite_e2e as k
from kite_case import (ACTIVATE_DISABLED, ACTIVATE_ENABLED, ACTIVATE_FACE, DOTS, GREEN_DOT,
                       GREY_DOT, OWNER_FORM, OWNER_FORM_ENABLED, RED_DOT, STATUS_BACKGROUND,
                       STATUS_PICTURE)

STATUS = re.compile(r'UpdateStatus: "(.*?) \((?:-?\d+ -> (\d+)|(\d+))\)"')

# The status codes and what they add up from.
INTERNET, CRADLE, PRESENT, EXPIRED_STATE, ACTIVE, NO_END, DAYS = 64, 32, 16, 2, 4, 8, 1
TRANSPONDER_BITS = PRESENT | EXPIRED_STATE | ACTIVE | NO_END | DAYS


class Expected:
    """What the window must show: the status code (the bits in mask), each dot's colour,
    Activate (hidden, enabled or disabled) and whether the owner form button is offered.
    None: the truth does not say."""

    def __init__(self, world):
        internet, cradle = world.internet(), world.cradle_connected()
        self.code = (INTERNET if internet else 0) | (CRADLE if cradle else 0)
        self.mask = CRADLE
        self.dots = {"cradle": GREEN_DOT if cradle else RED_DOT}
        self.activate = None
        self.owner_form = None
        if internet is not None:
            self.mask |= INTERNET
            self.dots["internet"] = GREEN_DOT if internet else RED_DOT
            self.activate = None if internet else "hidden"
        if not cradle:
            self.mask |= TRANSPONDER_BITS
        elif world.transponder_known():
            days_known = internet is not None
            t = world.present()
            self.mask |= TRANSPONDER_BITS if days_known else TRANSPONDER_BITS & ~DAYS
            self.dots["transponder"] = GREEN_DOT if t else RED_DOT
            if t:
                self.code |= PRESENT | (ACTIVE if t.enabled else EXPIRED_STATE)
                if internet and world.days_to_redeem(t.number) > 0:
                    self.code |= DAYS
            if internet:
                self.activate = "enabled" if self.code & DAYS else "disabled"
                # Offered with everything OK (every owner here is complete); with days to
                # redeem it keeps the look it had.
                full = INTERNET | CRADLE | PRESENT | ACTIVE
                self.owner_form = True if self.code == full else (
                    None if self.code == full | DAYS else False)

    def describe(self):
        bits = f"code {self.code} (mask {self.mask})"
        dots = ", ".join(f"{name} {colour_name(c)}" for name, c in self.dots.items())
        return f"{bits}; dots {dots}; activate {self.activate}; owner form {self.owner_form}"


def colour_name(colour):
    for name, value in (("green", GREEN_DOT), ("red", RED_DOT), ("grey", GREY_DOT)):
        if colour is not None and k.near(colour, value):
            return name
    return str(colour)


class Seen:
    """The window as read from outside at one moment."""

    def __init__(self, code, image):
        self.code = code
        self.dots = {name: image.pixel(*place) for name, place in DOTS.items()}
        face = image.pixel(*ACTIVATE_FACE)
        self.activate = ("enabled" if k.near(face, ACTIVATE_ENABLED)
                         else "disabled" if k.near(face, ACTIVATE_DISABLED) else "hidden")
        self.owner_form = k.near(image.pixel(*OWNER_FORM), OWNER_FORM_ENABLED)
        self.status_blank = image.share(*STATUS_PICTURE, STATUS_BACKGROUND, 4) > 0.95

    def differences(self, expected):
        """What differs from the expectation, as readable items (empty: it matches)."""
        found = []
        if self.code is None or (self.code ^ expected.code) & expected.mask:
            found.append(f"status code {self.code}, expected {expected.code} "
                         f"in the bits {expected.mask}")
        for name, colour in expected.dots.items():
            if not k.near(self.dots[name], colour):
                found.append(f"{name} dot {colour_name(self.dots[name])}, expected "
                             f"{colour_name(colour)}")
        if expected.activate and self.activate != expected.activate:
            found.append(f"Activate {self.activate}, expected {expected.activate}")
        if expected.owner_form is not None and self.owner_form != expected.owner_form:
            found.append(f"owner form button {'offered' if self.owner_form else 'not offered'}")
        return found

    def describe(self):
        dots = ", ".join(f"{name} {colour_name(c)}" for name, c in self.dots.items())
        return (f"code {self.code}; dots {dots}; activate {self.activate}; "
                f"owner form {'offered' if self.owner_form else 'not offered'}")


class LogFollower:
    """The daily log read as it grows: new text since the last call, and its lines kept."""

    def __init__(self, data_folder):
        self.folder = pathlib.Path(data_folder) / "Log"
        self.offsets = {}
        self.lines = []
        self.last_code = None
        self.partial = {}

    def poll(self):
        new_lines = []
        if not self.folder.is_dir():
            return new_lines
        for path in sorted(self.folder.glob("*.log")):
            offset = self.offsets.get(path, 0)
            with open(path, "rb") as f:
                f.seek(offset)
                data = f.read()
            self.offsets[path] = offset + len(data)
            text = self.partial.pop(path, b"") + data
            *complete, rest = text.split(b"\n")
            if rest:
                self.partial[path] = rest
            for raw in complete:
                line = raw.decode(errors="replace")
                new_lines.append(line)
                match = STATUS.search(line)
                if match:
                    self.last_code = int(match.group(2) or match.group(3))
        self.lines += new_lines
        return new_lines

    def around(self, index, before=15, after=5):
        return self.lines[max(0, index - before):index + after]


LINE = re.compile(r"^\d{4}-\d\d-\d\d \d{1,2}:\d\d:\d\d\.\d{3} .*\r$")  # the hour unpadded


def malformed_lines(folder):
    """Lines of the daily logs that are not stamped and ended by CR LF (a torn line shows
    as one), and whether the last run's log was closed."""
    bad, closed = [], False
    for path in sorted((pathlib.Path(folder) / "Log").glob("*.log")):
        data = path.read_bytes().decode(errors="replace")
        if data and not data.endswith("\r\n"):
            bad.append(f"{path.name}: ends inside a line: {data[-80:]!r}")
        for number, line in enumerate(data.split("\n")[:-1], 1):
            if not LINE.match(line):
                bad.append(f"{path.name}:{number}: {line[:120]!r}")
        closed = data.rstrip().endswith("KM log closed.")
    return bad, closed
