"""One run of KITE Manager with its simulators, in folders of its own.

A program folder is made for the run (the program file linked in, its languages and help
page beside it); it is also the run's data folder, so settings.xml and Log/ live there. The
run's own XDG_RUNTIME_DIR keeps its cradle bus and lock files apart from any other run; it
lives under /tmp, since the bus's socket paths must stay within 108 bytes.
"""

import datetime
import os
import pathlib
import shutil
import tempfile

import kite_e2e as k

DEFAULT_ACCOUNTS = (
    "transponder\towner\tfirstname\tlastname\temail\tphonenumber\tcountrycode\t"
    "notification_email\tnotification_text\tavailablecredits\tactivationdate\n"
    "1234567\tAnna Berg\tAnna\tBerg\tanna.berg@example.com\t0612345678\t31\t1\t0\t30\t1700000000\n")



def one_transponder(days_left=60):
    """Simulator options for one cradle with a docked transponder whose subscription ends
    days_left days after today (negative: ended that long ago)."""
    end = datetime.date.today() + datetime.timedelta(days=days_left)
    return ("--cradles", "1", "--transponder", f"1:number=1234567,model=1,end={end:%Y-%m-%d}")


# The module the program loads for USB cradles at its first search.
FTDI_MODULE = "kite-cradle-ftdi.so"


class KiteRun:
    def __init__(self, build, folder, display=None):
        self.build = pathlib.Path(build)
        self.source = pathlib.Path(__file__).resolve().parents[2]
        self.folder = pathlib.Path(folder)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.program = self.folder / "program"
        self.program.mkdir(parents=True)
        self.runtime = pathlib.Path(tempfile.mkdtemp(prefix="kite-run-"))  # mode 0700
        self._link(self.build / "kite-manager", self.program / "kite-manager")
        self._link(self.build / "kite-network.so", self.program / "kite-network.so")
        # The USB back end's module lives beside the program (absent from builds without it).
        if (self.build / FTDI_MODULE).exists():
            self._link(self.build / FTDI_MODULE, self.program / FTDI_MODULE)
        shutil.copytree(self.build / "Languages", self.program / "Languages")
        shutil.copy(self.build / "help.htm", self.program / "help.htm")
        self.processes = k.Processes(self.folder / "output")
        self.display = display
        self.env = dict(display.env if display else os.environ, XDG_RUNTIME_DIR=str(self.runtime))
        self.log = k.DailyLog(self.program)
        self.web_url = None

    @staticmethod
    def _link(source, target):
        try:
            os.link(source, target)  # the program finds its folders through its own path
        except OSError:
            shutil.copy2(source, target)

    def start_web(self, *options, accounts=DEFAULT_ACCOUNTS, name="kiteweb-sim"):
        """Starts a simulated web service; returns its address. The one named "kiteweb-sim"
        is the service that write_settings names; others (any name) serve on the side."""
        table = self.folder / ("accounts.tsv" if name == "kiteweb-sim"
                               else f"{name}.accounts.tsv")
        table.write_text(accounts)
        self.processes.start(name, [
            self.build / "tools/kiteweb-sim/kiteweb-sim", "--accounts", table,
            "--request-log", self._request_log(name), *options], env=self.env)

        def listening():
            for line in self.processes.output(name).splitlines():
                if "listening on" in line:
                    return line.split()[-1]
            return None
        url = k.wait_until(listening, 20, f"{name} to listen")
        if name == "kiteweb-sim":
            self.web_url = url
        return url

    def _request_log(self, name):
        return self.folder / ("requests.log" if name == "kiteweb-sim" else f"{name}.requests.log")

    def start_cradles(self, *options):
        return self.processes.start("kite-cradle-sim", [
            self.build / "tools/cradle-sim/kite-cradle-sim", *options], env=self.env, stdin=True)

    def cradle_command(self, line):
        proc = self.processes.running["kite-cradle-sim"]
        proc.stdin.write((line + "\n").encode())
        proc.stdin.flush()

    def start_system_bus(self):
        """Starts a private bus and makes it the system bus of everything started after it."""
        config = self.source / "tools/logind-sim/private-bus.conf"
        bus = k.Bus(self.processes, "system-bus", f"--config-file={config}")
        self.env = dict(self.env, DBUS_SYSTEM_BUS_ADDRESS=bus.address)

    def start_logind(self):
        """Starts kite-logind-sim on the private bus, as the login manager."""
        self.processes.start("kite-logind-sim", [
            self.build / "tools/logind-sim/kite-logind-sim"], env=self.env, stdin=True)
        k.wait_until(lambda: "kite-logind-sim: ready" in self.processes.output("kite-logind-sim"),
                     20, "kite-logind-sim to be ready")

    def logind_command(self, line):
        """Sends sleep or wake to kite-logind-sim and waits until the bus has the signal."""
        answer = {"sleep": "PrepareForSleep true", "wake": "PrepareForSleep false"}[line]
        count = self.processes.output("kite-logind-sim").count(answer)
        proc = self.processes.running["kite-logind-sim"]
        proc.stdin.write((line + "\n").encode())
        proc.stdin.flush()
        k.wait_until(lambda: self.processes.output("kite-logind-sim").count(answer) > count, 20,
                     f"kite-logind-sim to send {answer}")

    def write_settings(self, language=9, program=None):
        attributes = [f'language="{language}"']
        if self.web_url:
            attributes.append(f'webserver="{self.web_url}"')
        if program:
            attributes.append(f'program="{program}"')
        (self.program / "settings.xml").write_text(
            '<?xml version="1.0" encoding="UTF-8"?>\n<settings ' + " ".join(attributes) + "/>\n")

    def settings(self):
        path = self.program / "settings.xml"
        return path.read_text() if path.exists() else ""

    def start_program(self, name="kite-manager"):
        return self.processes.start(name, [self.program / "kite-manager"], env=self.env)

    def requests(self, name="kiteweb-sim"):
        """The request log of a simulated web service (one line per request)."""
        path = self._request_log(name)
        return path.read_text(errors="replace") if path.exists() else ""

    def close(self):
        self.processes.stop_all()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
