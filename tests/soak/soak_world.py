"""The world around the program during a soak: the two simulators, driven by the schedule, and
the truth they hold (what is plugged and docked, whether the service answers, the accounts'
days, each transponder's end time as the cradle simulator keeps it)."""

import datetime
import re
import signal
import socket
import time
import urllib.parse
import urllib.request

import kite_e2e as k

DAY = 86400
ACCOUNT_HEADER = ("transponder\towner\tfirstname\tlastname\temail\tphonenumber\tcountrycode\t"
                  "notification_email\tnotification_text\tavailablecredits\tactivationdate\n")

# Scenario settings of the web service that fail the version poll's transfer: the internet is
# lost. A garbage answer is a transfer that worked but no version reply: the internet stays as
# it was, so the truth does not say.
BREAKING = ("http_error", "stall", "endless_body")
UNSURE = ("garbage",)
SWITCHES = ("garbage", "empty_body", "redirect_loop", "fail_activations", "no_credits")
SLOW_MS, TOO_SLOW_MS = 1500, 12000  # well inside and well beyond the poll's 6 s time-out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Transponder:
    def __init__(self, number, model, end, enabled, battery, owner):
        self.number, self.model, self.end = number, model, end
        self.enabled, self.battery, self.owner = enabled, battery, owner

    def settings(self):
        return (f"number={self.number},model={self.model},enabled={int(self.enabled)},"
                f"end={self.end},battery={self.battery}")


class World:
    """The simulators and the truth. Cradle 1 holds the transponders; cradle 2 is a second,
    empty cradle that comes and goes."""

    def __init__(self, run, random):
        self.run = run
        self.random = random
        self.port = free_port()
        now = int(time.time())
        self.drawer = {  # every transponder the owner has, by number
            1234567: Transponder(1234567, 1, now + 60 * DAY, True, 480, ("Anna", "Berg")),
            2345678: Transponder(2345678, 3, now + 5 * DAY, True, 7300, ("Ben", "Cole")),
            3456789: Transponder(3456789, 5, now - 20 * DAY, False, 40, ("Cleo", "Dahl")),
        }
        self.days = {1234567: 30, 2345678: 0, 3456789: 45}
        self.web_up = False
        self.scenario = {}
        self.cradle_sim = False
        self.plugged = {1: True, 2: False}
        self.docked = 1234567  # in cradle 1; None: cradle 1 is empty
        self.last_docked = 1234567  # the one a dock puts back
        self.debits = []  # (number, days, end before) per activation booked by the service
        self.moves = []  # (number, end before, end after) seen at the cradle simulator
        self._request_offset = 0
        self._sim_offset = 0  # of what the cradle simulator printed, read so far
        self._sim_new = ""  # printed and not yet taken by a command
        self.credited = 0
        self.lost_track = []  # the harness's own faults: the truth differed from the simulator

    # --- the web service ----------------------------------------------------------------

    def accounts(self):
        rows = [ACCOUNT_HEADER]
        for number, t in self.drawer.items():
            first, last = t.owner
            rows.append(f"{number}\t{first} {last}\t{first}\t{last}\t{first.lower()}@example.com"
                        f"\t0612345678\t31\t1\t0\t{self.days[number]}\t1700000000\n")
        return "".join(rows)

    def start_web(self):
        self.follow_requests()
        self.run.processes.output("kiteweb-sim")  # the old output is overwritten on start
        self.run.start_web("--port", str(self.port), *self._scenario_options(),
                           accounts=self.accounts())
        self.web_up = True

    def stop_web(self):
        self.follow_requests()
        self.run.processes.stop("kiteweb-sim")
        self.web_up = False

    def _scenario_options(self):
        options = []
        for name, value in self.scenario.items():
            option = f"--{name.replace('_', '-')}"
            options += [option] if name in SWITCHES else [option, str(value)]
        return options

    def control(self, **settings):
        """Changes the service's scenario while it runs; the truth follows."""
        for name, value in settings.items():
            if name == "credit":
                continue
            if value in (0, "", None):
                self.scenario.pop(name, None)
            else:
                self.scenario[name] = value
        if not self.web_up:
            return
        data = urllib.parse.urlencode(
            {name.replace("_", "-"): value for name, value in settings.items()}).encode()
        with urllib.request.urlopen(self.run.web_url + "/sim/control", data, timeout=30) as reply:
            if reply.read() != b"ok\n":
                raise RuntimeError(f"the service refused {settings}")

    def credit(self, number, days):
        self.follow_requests()
        self.control(credit=f"{number}:{days}")
        self.days[number] += days
        self.credited += days

    def follow_requests(self):
        """Reads the service's new request lines: each booked activation uses the days up."""
        text = self.run.requests()
        new, self._request_offset = text[self._request_offset:], len(text)
        for line in new.splitlines():
            booked = re.search(r"/index\.php activation done (\d+), (\d+) days -> type 3", line)
            if booked:
                number, days = int(booked.group(1)), int(booked.group(2))
                self.debits.append((number, days, time.time()))
                self.days[number] = max(0, self.days.get(number, 0) - days)

    def internet(self):
        """Whether the version poll gets its answer; None when the truth does not say."""
        if (not self.web_up or any(self.scenario.get(name) for name in BREAKING)
                or self.scenario.get("delay_ms", 0) >= TOO_SLOW_MS):
            return False
        return None if any(self.scenario.get(name) for name in UNSURE) else True

    def days_to_redeem(self, number):
        return 0 if self.scenario.get("no_credits") else self.days.get(number, 0)

    # --- the cradle simulator -------------------------------------------------------------

    def start_cradles(self):
        options = ["--cradles", "2"]
        # An empty cradle 1 still keeps the transponder a dock puts back.
        t = self.drawer[self.docked or self.last_docked]
        options += ["--transponder", f"1:{t.settings()}"]
        self._sim_offset, self._sim_new = 0, ""
        self.run.start_cradles(*options)
        k.wait_until(lambda: "serving " in self._sim_output(), 20, "the cradle simulator")
        if not self.docked:
            self.command("undock 1")
        for cradle, plugged in self.plugged.items():
            if not plugged:
                self.command(f"unplug {cradle}")
        self.cradle_sim = True

    def kill_cradles(self):
        """The cradle simulator dies (SIGKILL): every cradle vanishes at once."""
        self.read_docked()
        self.run.processes.stop("kite-cradle-sim", signal.SIGKILL)
        self.cradle_sim = False

    def _sim_output(self):
        """What the cradle simulator printed since a command last took its answer."""
        path = self.run.processes.folder / "kite-cradle-sim.out"
        try:
            with open(path, "rb") as output:
                output.seek(self._sim_offset)
                data = output.read()
        except OSError:
            return self._sim_new
        self._sim_offset += len(data)
        self._sim_new += data.decode(errors="replace")
        return self._sim_new

    def command(self, line):
        """A command to the cradle simulator; returns its answer line."""
        self._sim_output()
        self._sim_new = ""
        self.run.cradle_command(line)
        word, cradle = (line.split() + ["1"])[:2]
        # A whole line: the simulator may be caught half-way through writing it.
        pattern = re.compile(rf"^({word} {cradle}: .*|no cradle .*|.*needs.*|plug failed.*)\n",
                             re.M)
        found = k.wait_until(lambda: pattern.search(self._sim_output()), 20,
                             f"the cradle simulator's answer to '{line}'")
        self._sim_new = self._sim_new[found.end():]
        return found.group(1)

    def read_docked(self):
        """Reads the end time of the transponder in cradle 1 from the simulator: a move of it
        is an activation the transponder took."""
        if not self.cradle_sim or not self.docked:
            return
        answer = self.command("show 1")
        fields = dict(pair.split("=", 1) for pair in answer.split(": ", 1)[-1].split()
                      if "=" in pair)
        if "number" not in fields:
            self.lost_track.append(f"cradle 1 answered '{answer}' to show")
            return
        if int(fields["number"]) != self.docked:
            self.lost_track.append(f"cradle 1 holds {fields['number']}, the truth said "
                                   f"{self.docked}")
            self.docked = self.last_docked = int(fields["number"])
        t = self.drawer[self.docked]
        # As the firmware does: enabled while the end lies ahead, unless forced off.
        end = int(fields["end"])
        enabled = fields["enabled"] == "1" and end > time.time()
        if end != t.end:
            self.moves.append((t.number, t.end, end))
        t.end, t.enabled = end, enabled

    def cradle_connected(self):
        return self.cradle_sim and any(self.plugged.values())

    def transponder_known(self):
        """Whether the truth says which transponder the program sees: with two cradles plugged
        it may have opened either."""
        return self.cradle_sim and self.plugged[1] != self.plugged[2]

    def present(self):
        """The transponder the program sees (None: none), when transponder_known()."""
        return self.drawer[self.docked] if self.plugged[1] and self.docked else None

    # --- a description for the trace ------------------------------------------------------

    def describe(self):
        docked = self.docked or "-"
        plugged = "+".join(str(c) for c, p in self.plugged.items() if p) or "none"
        scenario = ",".join(f"{n}={v}" for n, v in sorted(self.scenario.items())) or "normal"
        web = scenario if self.web_up else "down"
        sim = "" if self.cradle_sim else " (cradle simulator dead)"
        return (f"web {web}; cradles {plugged}{sim}; docked {docked}; days "
                + ",".join(f"{n}:{d}" for n, d in self.days.items()))


def today_plus(days):
    return (datetime.date.today() + datetime.timedelta(days=days)).isoformat()
