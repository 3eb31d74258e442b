"""A screen reader's view of a running program: the accessibility bus of one run, and the
program's window read over AT-SPI as assistive technology reads it.

    bus = AccessibilityBus(processes, run.env)     # at-spi-bus-launcher on the run's session bus
    env = bus.program_env(run.env)                  # the program bridges its widgets to it
    ...start the program with env...
    with ScreenReader(bus) as reader:
        reader.wait_for_application("kite-manager", 30)
        for control in reader.controls():           # every showing control
            print(control.role, control.name, control.states, control.text)
        reader.press(reader.find("push button", "Activate"))

The reading itself runs in a helper process (this file run as a program, `serve`), since the
AT-SPI library binds itself to one bus for the life of a process: a test module runs many
programs, each on its bus, and a harness written in another language can start the helper and
speak its protocol (one JSON object a line on standard input, one answer a line on standard
output; see Server). Every wait is bounded.
"""

import importlib.util
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import kite_e2e as k

LAUNCHER_PLACES = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")


def _launcher():
    for place in LAUNCHER_PLACES:
        if os.access(place, os.X_OK):
            return place
    found = shutil.which("at-spi-bus-launcher")
    if not found:
        raise RuntimeError("at-spi-bus-launcher is missing (package at-spi2-core)")
    return found


def _python_with_pyatspi():
    """An interpreter that has the pyatspi bindings: this one, else the system's."""
    if importlib.util.find_spec("pyatspi") is not None:
        return sys.executable
    for candidate in ("/usr/bin/python3",):
        if os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("pyatspi is missing (package python3-pyatspi)")


class AccessibilityBus:
    """at-spi-bus-launcher (the accessibility bus and its registry) on the session bus and
    display that env names, ended with the processes it is registered in."""

    def __init__(self, processes, env, name="at-spi-bus-launcher"):
        self.env = dict(env)
        processes.start(name, [_launcher(), "--launch-immediately"], env=self.env)
        self.processes = processes
        self.name = name
        k.wait_until(self._registered, 20, "the accessibility bus")

    def _registered(self):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True, text=True,
            timeout=10)
        return result.returncode == 0 and "unix:" in result.stdout

    @staticmethod
    def program_env(env):
        """The environment for a Qt program to bridge its widgets to the accessibility bus
        (on X, whatever the desktop's own settings say)."""
        return dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                    QT_ACCESSIBILITY="1")


class Control:
    """One accessible object as the helper described it."""

    def __init__(self, fields):
        self.path = fields["path"]
        self.role = fields["role"]
        self.name = fields["name"]
        self.description = fields["description"]
        self.states = set(fields["states"])
        self.text = fields.get("text")
        self.value = fields.get("value")
        self.actions = fields.get("actions", [])

    @property
    def showing(self):
        return "showing" in self.states

    def __repr__(self):
        return f"<{self.role} {self.name!r} {sorted(self.states)}>"


class ScreenReader:
    """Talks to a helper process that reads the accessibility bus of one run."""

    def __init__(self, bus, timeout=20):
        self.timeout = timeout
        self.proc = subprocess.Popen(
            [_python_with_pyatspi(), "-B", str(pathlib.Path(__file__).resolve()), "serve"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=bus.env, text=True,
            start_new_session=True)
        self._call("hello")

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write('{"op": "quit"}\n')
                self.proc.stdin.flush()
                self.proc.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _call(self, op, **arguments):
        self.proc.stdin.write(json.dumps(dict(arguments, op=op)) + "\n")
        self.proc.stdin.flush()
        line = k.wait_until(lambda: _ready_line(self.proc), self.timeout, f"the reader's {op}")
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError(f"reader {op}: {answer['error']}")
        return answer["result"]

    def wait_for_application(self, name, timeout=30):
        """Waits until an application of that name is on the bus; returns its name and
        description."""
        return k.wait_until(lambda: self._call("application", name=name), timeout,
                            f"application {name} on the accessibility bus")

    def controls(self, showing=True):
        """Every control of the application's windows (only the showing ones by default)."""
        return [Control(fields) for fields in self._call("controls", showing=showing)]

    def find(self, role, name, timeout=None):
        """The showing control with that role and name, waited for."""
        def found():
            for control in self.controls():
                if control.role == role and control.name == name:
                    return control
            return None
        return k.wait_until(found, timeout or self.timeout, f"{role} {name!r}")

    def focused(self):
        """The control that has the keyboard focus, or None."""
        fields = self._call("focused")
        return Control(fields) if fields else None

    def press(self, control, action=None):
        """Runs the control's action (its first, or the one named) as a screen reader does."""
        return self._call("action", path=control.path, action=action)

    def focus_events(self):
        """The controls that gained the focus since the last call, as (role, name) pairs in
        the order the bus announced them."""
        return [tuple(event) for event in self._call("focus_events")]

    def wait_for(self, predicate, timeout, what):
        """Polls predicate(self) until it returns something true; returns that value."""
        return k.wait_until(lambda: predicate(self), timeout, what, interval=0.2)


def _ready_line(proc):
    """The helper's next answer line, or None while it has none; raises when it ended."""
    import select
    ready, _, _ = select.select([proc.stdout], [], [], 0.05)
    if not ready:
        if proc.poll() is not None:
            raise RuntimeError(f"the reader ended with {proc.returncode}")
        return None
    line = proc.stdout.readline()
    if not line:
        raise RuntimeError(f"the reader ended with {proc.wait()}")
    return line


# --- The helper process ----------------------------------------------------------------------

class Server:
    """Answers one request a line on standard input:

    {"op": "hello"}                                -> "ready"
    {"op": "application", "name": N}               -> {"name", "description"} or null
    {"op": "controls", "showing": true}            -> [control, ...]
    {"op": "focused"}                              -> control or null
    {"op": "action", "path": [...], "action": A}   -> true when the action ran
    {"op": "focus_events"}                         -> [[role, name], ...] since the last call
    {"op": "quit"}

    A control is {"path", "role", "name", "description", "states", and where the object has
    them "text", "value", "actions"}; its path is the child indices from the application down.
    Answers are {"result": ...} or {"error": text}.
    """

    def __init__(self):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.glib = GLib
        self.app_name = None
        self.events = []
        pyatspi.Registry.registerEventListener(self._on_focus, "object:state-changed:focused")

    def _on_focus(self, event):
        if event.detail1:
            try:
                self.events.append([event.source.getRoleName(), event.source.name or ""])
            except Exception:  # the object went away meanwhile
                pass

    def run(self):
        loop = self.glib.MainLoop()

        def on_input(channel, condition):
            line = sys.stdin.readline()
            if not line:
                loop.quit()
                return False
            request = json.loads(line)
            if request["op"] == "quit":
                loop.quit()
                return False
            try:
                answer = {"result": getattr(self, "op_" + request["op"])(request)}
            except Exception as error:
                answer = {"error": f"{type(error).__name__}: {error}"}
            sys.stdout.write(json.dumps(answer) + "\n")
            sys.stdout.flush()
            return True

        self.glib.io_add_watch(self.glib.IOChannel.unix_new(sys.stdin.fileno()),
                               self.glib.IO_IN | self.glib.IO_HUP, on_input)
        loop.run()

    def op_hello(self, request):
        return "ready"

    def _application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == self.app_name:
                return app
        return None

    def op_applications(self, request):
        desktop = self.pyatspi.Registry.getDesktop(0)
        return [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)]

    def op_application(self, request):
        self.app_name = request["name"]
        app = self._application()
        return {"name": app.name, "description": app.description} if app else None

    def _describe(self, obj, path):
        states = [self.pyatspi.stateToString(state)
                  for state in obj.getState().getStates()]
        fields = {"path": path, "role": obj.getRoleName(), "name": obj.name or "",
                  "description": obj.description or "", "states": states}
        try:
            text = obj.queryText()
            fields["text"] = text.getText(0, text.characterCount)
        except NotImplementedError:
            pass
        try:
            fields["value"] = obj.queryValue().currentValue
        except NotImplementedError:
            pass
        try:
            action = obj.queryAction()
            fields["actions"] = [action.getName(i) for i in range(action.nActions)]
        except NotImplementedError:
            pass
        return fields

    def _walk(self, obj, path, showing, out, depth=0):
        if depth > 40:
            return
        for index in range(obj.childCount):
            child = obj.getChildAtIndex(index)
            if child is None:
                continue
            child_path = path + [index]
            fields = self._describe(child, child_path)
            if not showing or "showing" in fields["states"]:
                out.append(fields)
            self._walk(child, child_path, showing, out, depth + 1)

    def op_controls(self, request):
        app = self._application()
        if app is None:
            raise RuntimeError(f"no application {self.app_name}")
        out = []
        self._walk(app, [], request.get("showing", True), out)
        return out

    def op_focused(self, request):
        app = self._application()
        if app is None:
            return None
        out = []
        self._walk(app, [], True, out)
        for fields in out:
            if "focused" in fields["states"]:
                return fields
        return None

    def op_action(self, request):
        obj = self._application()
        for index in request["path"]:
            obj = obj.getChildAtIndex(index)
        action = obj.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        wanted = request.get("action")
        index = names.index(wanted) if wanted else 0
        return bool(action.doAction(index))

    def op_focus_events(self, request):
        # Let the bus deliver what it has before answering.
        context = self.glib.MainContext.default()
        deadline = time.monotonic() + 0.2
        while time.monotonic() < deadline and context.pending():
            context.iteration(False)
        events, self.events = self.events, []
        return events


if __name__ == "__main__":
    if sys.argv[1:] == ["serve"]:
        Server().run()
    else:
        sys.exit("usage: kite_atspi.py serve  (reads requests on standard input)")
