"""Chaos soak: the real kite-manager under Xvfb against kiteweb-sim and kite-cradle-sim, driven
by a seeded random schedule of events, judged after each event by an oracle that knows the
truth from the schedule and the simulators' state.

    python3 tests/soak/soak.py --build build/debug [--minutes N] [--seed S] [--program PATH]

Exit status 0 only when no check found a mismatch, the activations balance and nothing grew.
The report table is printed and kept in <build>/soak/report.txt with the run's folders, the
health samples in health.tsv.
"""

import argparse
import os
import pathlib
import random
import signal
import sys
import time
import xml.etree.ElementTree as ElementTree

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

import kite_atspi  # noqa: E402
import kite_e2e as k  # noqa: E402
from kite_case import ACTIVATE, LANGUAGE_LIST, OWNER_FORM  # noqa: E402
from kite_run import KiteRun  # noqa: E402
from soak_health import Health  # noqa: E402
from soak_oracle import Expected, LogFollower, Seen, malformed_lines  # noqa: E402
from soak_reader import ANSWER_S, ENGLISH, WindowReader, load_labels  # noqa: E402
from soak_world import DAY, SLOW_MS, TOO_SLOW_MS, World  # noqa: E402

# How long each kind of event may take to show, from the program's own time-outs: the cradle
# search every 5 s and a cradle lost after 2 s without status, a transponder lost after 3 s, the
# version poll every 2 s with its 6 s time-out, relayed requests 10 s, an activation 15 s, and
# the subscription asked again every 7 s once the last answer is 60 s old.
SUBSCRIPTION_S = 60 + 7 + 10
SETTLE_S = {
    "dock": SUBSCRIPTION_S, "undock": 3 + 5, "swap": SUBSCRIPTION_S,
    "unplug cradle": 2 + 5 + 5, "plug cradle": 5 + 5 + SUBSCRIPTION_S,
    "plug second cradle": 5 + 5, "unplug second cradle": 2 + 5 + 5,
    "kill cradle simulator": 2 + 5 + 5, "restart cradle simulator": 5 + 5 + SUBSCRIPTION_S,
    "stop service": 2 + 6 + 10, "start service": 2 + 6 + SUBSCRIPTION_S,
    "slow service": 2 + 6 + 10, "too slow service": 2 + 12 + 6, "service 5xx": 2 + 6 + 10,
    "service garbage": 2 + 6 + 10, "stall version poll": 2 + 6 + 10,
    "endless version body": 2 + 6 + 10, "redirect chain": 2 + 6 + 10,
    "retry activations": 0, "fail activations": 0, "no credits": SUBSCRIPTION_S,
    "service healthy": 2 + 6 + SUBSCRIPTION_S, "credit days": SUBSCRIPTION_S,
    "activate": 15 + 10 + SUBSCRIPTION_S, "language": 5, "owner form": 10 + SUBSCRIPTION_S,
    "help": 5, "sleep and wake": 5 + 5 + SUBSCRIPTION_S,
}
LOAD_FACTOR = 1.5  # the machine is shared: a bound is the program's time plus half again


def activate_has_focus(image):
    """Activate's dashed focus ring along its top edge, in client pixels."""
    left, top = ACTIVATE[0] - 80 + 2, ACTIVATE[1] - 12 + 1
    return sum(1 for x in range(left, left + 150) if max(image.pixel(x, top)) < 60) > 40


class Soak:
    def __init__(self, args):
        self.args = args
        self.seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
        self.random = random.Random(self.seed)
        self.build = pathlib.Path(args.build).resolve()
        self.folder = pathlib.Path(args.folder or self.build / "soak").resolve()
        self.counts = {}
        self.checks = 0
        self.superseded = 0
        self.mismatches = []
        self.trace = []
        self.pending = None  # (deadline, kinds since the window last matched)
        self.activations = {"clicked": 0, "shown": 0}
        self.failures = []  # anything else wrong: exit code, log, settings
        self.language_changes = 0
        self.shown_language = ENGLISH
        self.watching_activation = False  # an Activate was pressed; its success not yet seen
        # Whether a status with its picture has shown since that press: an earlier success's
        # sentence (no picture) stays until a press reaches the program, and a press on a hidden
        # or disabled Activate never does, so only a fresh one counts as this press's success.
        self.status_shown_since_press = False
        self.reader = None
        self.labels = load_labels()

    # --- setting up -------------------------------------------------------------------------

    def start(self):
        self.processes = k.Processes(self.folder / "xvfb")
        self.display = k.Display(self.processes)
        self.run = KiteRun(self.build, self.folder / "run", self.display)
        if self.args.program:
            target = self.run.program / "kite-manager"
            target.unlink()
            KiteRun._link(pathlib.Path(self.args.program).resolve(), target)
        opener = self.folder / "bin"
        opener.mkdir(parents=True, exist_ok=True)
        (opener / "xdg-open").write_text(f'#!/bin/sh\necho "$@" >> "{opener}/opened.log"\n')
        (opener / "xdg-open").chmod(0o755)
        self.opened = opener / "opened.log"
        self.run.env = dict(self.run.env, PATH=f"{opener}:{self.run.env.get('PATH', '')}")
        self.logind_process = self.start_logind()
        self.bus = self.start_accessibility_bus()
        self.world = World(self.run, self.random)
        self.world.start_web()
        self.world.start_cradles()
        self.run.write_settings()
        self.program = self.run.start_program()
        self.window = self.display.find_window("KITE Manager", 60)
        self.window.move_mouse(5, 5)
        self.reader = WindowReader(self.bus) if self.bus else None
        self.log = LogFollower(self.run.program)
        self.health = Health(self.program.pid, warm_up_s=min(300, self.args.minutes * 60 / 4))
        self.note("start", self.world.describe())
        self.pending = (time.monotonic() + 120 * LOAD_FACTOR, ["start"])

    def start_accessibility_bus(self):
        """The accessibility bus the program bridges its widgets to, for the screen reader;
        None without at-spi2-core or pyatspi (the window is then read from pixels alone)."""
        try:
            bus = kite_atspi.AccessibilityBus(self.processes, self.run.env)
            kite_atspi._python_with_pyatspi()
        except (RuntimeError, k.Timeout) as error:
            self.failures.append(f"no screen reader: {error}")
            return None
        self.run.env = bus.program_env(self.run.env)
        return bus

    def start_logind(self):
        """A private bus as the program's system bus, with the login manager's stand-in on it:
        the schedule can put the computer to sleep and wake it. False without them."""
        if not (self.build / "tools/logind-sim/kite-logind-sim").exists():
            return False
        self.run.start_system_bus()
        self.run.start_logind()
        return True

    def suspend(self):
        """The computer sleeps a while, meanwhile perhaps the transponder or the cradle is
        changed, then wakes."""
        self.run.logind_command("sleep")
        time.sleep(self.random.uniform(1, 10))  # asleep: nothing is there to be looked at
        w = self.world
        change = self.random.random()
        if change < 0.3 and w.cradle_sim and w.plugged[1] and w.docked:
            self.swap()
        elif change < 0.5 and w.cradle_sim:
            self.cradle("unplug 1" if w.plugged[1] else "plug 1")
        self.run.logind_command("wake")

    # --- reading the window ----------------------------------------------------------------

    def seen(self):
        self.log.poll()
        return Seen(self.log.last_code, self.window.screenshot())

    def note(self, kind, detail=""):
        self.trace.append(f"{time.strftime('%H:%M:%S')} {kind}: {detail}")
        self.counts[kind] = self.counts.get(kind, 0) + 1

    def check_now(self):
        """One look at the window: True when it shows the truth (the pending check passes)."""
        self.world.follow_requests()
        self.world.read_docked()  # the transponder's end and state as it holds them now
        seen = self.seen()
        if self.watching_activation and not seen.status_blank:
            self.status_shown_since_press = True
        elif self.watching_activation and self.status_shown_since_press:
            self.activations["shown"] += 1  # the success sentence, shown without a picture
            self.watching_activation = False
        expected = Expected(self.world)
        differences = seen.differences(expected)
        if not differences and self.pending and self.reader:
            # What the pixels and the log agree on, the screen reader must hear too.
            differences = self.reader.differences(expected, self.world, self.shown_language)
        if differences:
            return False, seen, expected, differences
        if self.pending:
            self.checks += 1
            self.pending = None
        return True, seen, expected, differences

    def pause(self, seconds):
        """Waits between events, looking at the window."""
        until = time.monotonic() + seconds
        while True:
            self.health.take()
            if self.program.poll() is not None:
                raise SystemExit(self.crashed())
            self.check_now()
            if time.monotonic() >= until:
                return
            time.sleep(min(0.5, max(0.0, until - time.monotonic())))

    def quiet(self):
        """No events until the window shows the truth, at most until the pending bound."""
        if not self.pending:
            return
        deadline, kinds = self.pending
        while time.monotonic() < deadline:
            if self.program.poll() is not None:
                raise SystemExit(self.crashed())
            self.health.take()
            if self.check_now()[0]:
                return
            time.sleep(0.5)
        ok, seen, expected, differences = self.check_now()
        if ok:
            return
        forms = self.open_forms()
        if forms:  # it covers the window; the harness, not the program, left it open
            self.failures.append(f"{self.trace[-1]}: an owner form was left open")
            for form in forms:
                k.Window(self.display, form).key("Escape")
            self.pending = (time.monotonic() + 10 * LOAD_FACTOR, kinds)
            return self.quiet()
        self.mismatch(seen, expected, kinds, differences)

    def mismatch(self, seen, expected, kinds, differences):
        self.log.poll()
        self.mismatches.append({
            "seed": self.seed, "after": kinds, "world": self.world.describe(),
            "expected": expected.describe(), "seen": seen.describe(),
            "differences": differences, "trace": self.trace[-15:],
            "log": self.log.lines[-25:]})
        shot = self.folder / f"mismatch-{len(self.mismatches)}.png"
        self.window.screenshot().save_png(shot)
        # A mismatch is judged once; the run goes on from what the window shows now.
        self.pending = None

    def crashed(self):
        code = self.program.poll()
        self.failures.append(f"the program ended by itself with status {code}")
        return self.finish(crashed=True)

    # --- the events -------------------------------------------------------------------------

    def event(self):
        w, r = self.world, self.random
        choices = []  # (weight, kind, action)
        if w.cradle_sim:
            if w.plugged[1]:
                choices.append((3, "undock", self.undock) if w.docked else (4, "dock", self.dock))
                if w.docked:
                    choices.append((3, "swap", self.swap))
                choices.append((2, "unplug cradle", lambda: self.cradle("unplug 1")))
            else:
                choices.append((4, "plug cradle", lambda: self.cradle("plug 1")))
            choices.append((1, "unplug second cradle", lambda: self.cradle("unplug 2"))
                           if w.plugged[2] else
                           (1, "plug second cradle", lambda: self.cradle("plug 2")))
            choices.append((1, "kill cradle simulator", w.kill_cradles))
        else:
            choices.append((6, "restart cradle simulator", w.start_cradles))
        if w.web_up:
            choices += [
                (1, "stop service", w.stop_web),
                (1, "slow service", lambda: w.control(delay_ms=SLOW_MS)),
                (1, "too slow service", lambda: w.control(delay_ms=TOO_SLOW_MS)),
                (1, "service 5xx", lambda: w.control(http_error=r.choice((500, 502, 503)))),
                (1, "service garbage", lambda: w.control(garbage=1)),
                (1, "stall version poll", lambda: w.control(stall="/version.php")),
                (1, "endless version body", lambda: w.control(endless_body="/version.php")),
                (1, "redirect chain",
                 lambda: w.control(redirect_chain="/version.php,/index.php")),
                (1, "retry activations", lambda: w.control(retry_activations=1)),
                (1, "fail activations", lambda: w.control(fail_activations=1)),
                (1, "no credits", lambda: w.control(no_credits=1)),
                (5 if w.scenario else 1, "service healthy", self.healthy),
                (2, "credit days", lambda: w.credit(r.choice(list(w.drawer)), r.choice((7, 30)))),
            ]
        else:
            choices.append((5, "start service", w.start_web))
        if self.logind_process:
            choices.append((1, "sleep and wake", self.suspend))
        choices += [(6, "activate", self.activate), (1, "language", self.language),
                    (1, "owner form", self.owner_form), (1, "help", self.help)]
        total = sum(weight for weight, _, _ in choices)
        pick = r.uniform(0, total)
        for weight, kind, action in choices:
            pick -= weight
            if pick <= 0:
                break
        try:
            action()
        finally:
            self.note(kind, self.world.describe())
        bound = SETTLE_S[kind] * LOAD_FACTOR
        deadline, kinds = self.pending or (0, [])
        if kinds:
            self.superseded += 1
        self.pending = (max(deadline, time.monotonic() + bound), (kinds + [kind])[-8:])
        return kind

    def healthy(self):
        self.world.control(delay_ms=0, http_error=0, garbage=0, stall="", endless_body="",
                           redirect_chain="", retry_activations=0, fail_activations=0,
                           no_credits=0)

    def cradle(self, line):
        word, number = line.split()
        if word == "unplug" and number == "1":
            self.world.read_docked()
        self.world.command(line)
        self.world.plugged[int(number)] = word == "plug"

    def dock(self):
        self.world.command("dock 1")
        self.world.docked = self.world.last_docked

    def undock(self):
        self.world.read_docked()
        self.world.last_docked = self.world.docked
        self.world.command("undock 1")
        self.world.docked = None

    def swap(self, number=None):
        w = self.world
        w.read_docked()
        number = number or self.random.choice([n for n in w.drawer if n != w.docked])
        t = w.drawer[number]
        w.command(f"swap 1 {t.settings()}")
        w.docked = w.last_docked = number

    def activate(self):
        """The owner presses Activate: by pointer, or by keyboard (Tab until its focus ring
        shows, then Return; a disabled button takes no focus, so nothing is pressed)."""
        self.activations["clicked"] += 1
        self.activation_click = True
        self.watching_activation = True
        self.status_shown_since_press = False
        way = self.random.random()
        if self.reader and way < 0.33:
            self.counts["activate by accessible action"] = (
                self.counts.get("activate by accessible action", 0) + 1)
            self.reader.press_activate(self.shown_language)
            return
        if way < 0.66:
            self.window.click(*ACTIVATE)
            self.window.move_mouse(5, 5)
            self.counts["activate by pointer"] = self.counts.get("activate by pointer", 0) + 1
            return
        self.counts["activate by keyboard"] = self.counts.get("activate by keyboard", 0) + 1
        for _ in range(6):
            if activate_has_focus(self.window.screenshot()):
                self.window.key("Return")
                return
            self.window.key("Tab")

    def language(self):
        self.window.click(*LANGUAGE_LIST)
        self.window.key(self.random.choice(("Down", "Up")))
        self.window.key("Return")
        self.window.move_mouse(5, 5)
        self.language_changes += 1
        # The list moves one entry (not past either end); the choice is stored at once.
        before = self.shown_language
        try:
            k.wait_until(lambda: self.stored_language() != before, 10, "the language stored")
        except k.Timeout:
            pass  # at an end of the list nothing changes
        self.shown_language = self.stored_language()

    def stored_language(self):
        try:
            value = ElementTree.fromstring(self.run.settings()).get("language", "")
        except ElementTree.ParseError:
            return self.shown_language
        return int(value) if value.isdigit() else self.shown_language

    def form_title(self, language=None):
        """The owner form's title in a language (default: the one the window shows)."""
        labels = self.labels.get(language or self.shown_language, {})
        return labels.get("kiteLabel_MenuBar_Notification",
                          self.labels[ENGLISH]["kiteLabel_MenuBar_Notification"])

    def open_forms(self):
        """Ids of the owner forms on screen, whatever language their title is in."""
        return [i for title in {self.form_title(n) for n in self.labels}
                for i in self.display.window_ids(title)]

    def owner_form(self):
        if not self.seen().owner_form:
            self.counts["owner form not offered"] = self.counts.get("owner form not offered", 0) + 1
            return
        self.window.click(*OWNER_FORM)
        try:
            form = self.display.find_window(self.form_title(), 20, exclude=[self.window])
        except k.Timeout:
            if not self.seen().owner_form:  # withdrawn as the pointer went there
                self.counts["owner form withdrawn"] = self.counts.get("owner form withdrawn", 0) + 1
                return
            raise
        # Keys reach the form once it is painted; on a loaded machine that takes a while.
        form.wait_for_picture(lambda image: image.share(0, 0, image.width, image.height,
                                                        (0, 0, 0), 4) < 0.5,
                              20, "the owner form to be painted")
        how = self.random.choice(("cancelled", "sent"))
        self.counts[f"owner form {how}"] = self.counts.get(f"owner form {how}", 0) + 1
        form.key("Escape" if how == "cancelled" else "Return")  # OK is the default button
        try:
            k.wait_until(lambda: not self.open_forms(), 10, "the owner form to close")
        except k.Timeout:
            form.key("Escape")  # the owner tries again; the first key is reported
            k.wait_until(lambda: not self.open_forms(), 10,
                         "the owner form to close after a second Escape")
            raise
        self.window.move_mouse(5, 5)

    def help(self):
        before = self.opened.read_text() if self.opened.exists() else ""
        self.window.key("F1")
        k.wait_until(lambda: self.opened.exists() and len(self.opened.read_text()) > len(before),
                     20, "the help page to be opened")

    # --- the run ----------------------------------------------------------------------------

    def soak(self):
        self.start()
        self.quiet()
        end = time.monotonic() + self.args.minutes * 60
        stop_at = end - self.random.uniform(0, min(20, self.args.minutes * 6))
        while time.monotonic() < stop_at:
            self.activation_click = False
            # A fault of the harness's own is reported, and the run goes on: it fails the run
            # without throwing away what the rest of the hour finds.
            try:
                self.event()
            except Exception as error:  # noqa: BLE001
                self.failures.append(f"{self.trace[-1]}: {type(error).__name__}: {error}")
            try:
                if self.random.random() < 0.25:
                    self.quiet()
                else:
                    self.pause(self.random.uniform(0.2, 8.0))
                    if self.activation_click:
                        self.quiet()
            except Exception as error:  # noqa: BLE001
                self.failures.append(f"looking at the window after {self.trace[-1]}: "
                                     f"{type(error).__name__}: {error}")
                self.pending = None
        try:
            self.restore()
        except (k.Timeout, RuntimeError, OSError) as error:
            self.failures.append(f"restoring the world: {error}")
        return self.finish()

    def restore(self):
        """The world made whole again: every transponder docked in turn, so that an activation
        a fault cut short is confirmed, then the window checked once more."""
        w = self.world
        self.note("restore", "")
        if not w.web_up:
            w.start_web()
        self.healthy()
        if not w.cradle_sim:
            w.start_cradles()
        for cradle, plugged in ((1, True), (2, False)):
            if w.plugged[cradle] != plugged:
                self.cradle(f"{'plug' if plugged else 'unplug'} {cradle}")
        for number in list(w.drawer):
            if w.docked != number:
                self.swap(number)
            self.pending = (time.monotonic() + SETTLE_S["swap"] * LOAD_FACTOR, ["restore"])
            self.quiet()
            w.read_docked()

    def balance(self):
        """Every booked activation moved its transponder's end by its days, and every move was
        booked; every success shown was booked."""
        w = self.world
        w.follow_requests()
        problems = []
        for number in w.drawer:
            debits = [d for d in w.debits if d[0] == number]
            moves = [m for m in w.moves if m[0] == number]
            if len(debits) != len(moves):
                problems.append(f"{number}: {len(debits)} debit(s), {len(moves)} end move(s)")
                continue
            for (_, days, when), (_, before, after) in zip(debits, moves):
                start = max(before, int(when))
                if abs(after - (start + days * DAY)) > 600 and after != before + days * DAY:
                    problems.append(f"{number}: end moved {before} -> {after}, "
                                    f"{days} day(s) booked")
        if self.activations["shown"] > len(w.debits):
            problems.append(f"{self.activations['shown']} success(es) shown, "
                            f"{len(w.debits)} booked")
        return problems

    def finish(self, crashed=False):
        problems = [] if crashed else self.balance()
        if not crashed:
            os.kill(self.program.pid, signal.SIGTERM)
            try:
                code = self.program.wait(30)
            except Exception:
                code = "no exit within 30 s"
            if code != 0:
                self.failures.append(f"exit status after SIGTERM: {code}")
        if self.reader and self.reader.late:
            self.failures.append(f"the window took longer than {ANSWER_S:g} s to answer the "
                                 f"screen reader {self.reader.late} time(s)")
        bad, closed = malformed_lines(self.run.program)
        if bad:
            self.failures.append(f"{len(bad)} malformed log line(s): {bad[:3]}")
        if not crashed and not closed:
            self.failures.append("the daily log was not closed")
        try:
            settings = ElementTree.fromstring(self.run.settings())
            if settings.tag != "settings" or not settings.get("language", "").isdigit():
                self.failures.append(f"settings.xml reads back wrong: {self.run.settings()!r}")
        except ElementTree.ParseError as error:
            self.failures.append(f"settings.xml does not read back: {error}")
        report = self.report(problems)
        print(report)
        (self.folder / "report.txt").write_text(report)
        self.health.save(self.folder / "health.tsv")
        if self.reader:
            self.reader.close()
        self.run.close()
        self.processes.stop_all()
        grew = self.health.grew()
        failed = self.mismatches or problems or self.failures or self.world.lost_track or grew
        return 0 if not failed else 1

    def report(self, problems):
        w = self.world
        lines = [f"KITE Manager soak: seed {self.seed}, {self.args.minutes} min, "
                 f"program {self.run.program / 'kite-manager'}", "",
                 "| events | count |", "|---|---|"]
        lines += [f"| {kind} | {count} |" for kind, count in sorted(self.counts.items())]
        lines += ["", "| checks | count |", "|---|---|",
                  f"| window shown the truth | {self.checks} |",
                  f"| superseded by a later event | {self.superseded} |",
                  f"| mismatches | {len(self.mismatches)} |",
                  f"| slowest answer to the screen reader | "
                  f"{f'{self.reader.slowest:.2f} s' if self.reader else 'no screen reader'} |",
                  f"| screen reader walks started again (a control went away) | "
                  f"{self.reader.walks_restarted if self.reader else 0} |",
                  "",
                  "| health | start | end | slope per hour after warm-up | grew |",
                  "|---|---|---|---|---|"]
        for name, first, last, slope, grew in self.health.rows():
            lines.append(f"| {name} | {first} | {last} | {slope:+.1f} | {'YES' if grew else 'no'} |")
        lines += ["", "| activations | count |", "|---|---|",
                  f"| clicked | {self.activations['clicked']} |",
                  f"| success shown | {self.activations['shown']} |",
                  f"| debits at the service | {len(w.debits)} |",
                  f"| end moves at the transponder | {len(w.moves)} |",
                  f"| days credited while running | {w.credited} |",
                  f"| balanced | {'yes' if not problems else 'NO: ' + '; '.join(problems)} |", ""]
        for failure in self.failures + [f"harness lost track: {m}" for m in w.lost_track]:
            lines.append(f"FAILURE: {failure}")
        for number, m in enumerate(self.mismatches, 1):
            lines += ["", f"MISMATCH {number} (seed {m['seed']}) after {', '.join(m['after'])}",
                      f"  truth:    {m['world']}", f"  expected: {m['expected']}",
                      f"  seen:     {m['seen']}", f"  differs:  {'; '.join(m['differences'])}",
                      "  events:"]
            lines += [f"    {line}" for line in m["trace"]]
            lines += ["  log:"] + [f"    {line.rstrip()}" for line in m["log"]]
        return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build folder (its tools and languages)")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--seed", type=int)
    parser.add_argument("--program", help="the program to run (default: the build's)")
    parser.add_argument("--folder", help="where the run keeps its files (default: <build>/soak)")
    soak = Soak(parser.parse_args())
    try:
        code = soak.soak()
    except SystemExit as end:
        code = end.code
    finally:
        if hasattr(soak, "processes"):
            if soak.reader:
                soak.reader.close()
            soak.run.close()
            soak.processes.stop_all()
    print(f"soak {'passed' if code == 0 else 'FAILED'} (seed {soak.seed})")
    return code


if __name__ == "__main__":
    sys.exit(main())
