"""Harness for whole-program runs: a private X display, background processes that are always
cleaned up, screenshots read pixel by pixel, and the program's daily log.

Used by the end-to-end tests and by scripts/demo. Standard library only.
"""

import contextlib
import ctypes
import ctypes.util
import os
import pathlib
import signal
import struct
import subprocess
import time
import zlib


class Timeout(AssertionError):
    pass


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls predicate until it returns something true; returns that value.

    Outside processes cannot be handed a clock, so this is the one place that polls.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Timeout(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


class Processes:
    """Starts background processes in their own process groups and ends them all on exit."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.running = {}

    def start(self, name, argv, env=None, stdin=False):
        out = open(self.folder / f"{name}.out", "wb")
        proc = subprocess.Popen(
            [str(a) for a in argv],
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        out.close()
        self.running[name] = proc
        return proc

    def output(self, name):
        path = self.folder / f"{name}.out"
        return path.read_text(errors="replace") if path.exists() else ""

    def stop(self, name, sig=signal.SIGTERM, timeout=10):
        proc = self.running.pop(name, None)
        if proc is None:
            return None
        if proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, sig)
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        if proc.stdin:
            proc.stdin.close()
        return proc.returncode

    def stop_all(self):
        for name in reversed(list(self.running)):
            self.stop(name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()


def _read_line_from(argv, what):
    """Starts argv with a pipe whose descriptor replaces {fd} in its arguments; returns the
    process and the first line it writes there."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen([a.replace("{fd}", str(write_end)) for a in argv],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    line = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not line.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                proc.kill()
                proc.wait()
                raise RuntimeError(f"{what} did not start")
            line += chunk
    return proc, line.decode().strip()


class Bus:
    """A private D-Bus daemon (a session bus, or what the configuration makes it); the
    services it starts end with it."""

    def __init__(self, processes, name="dbus-daemon", config="--session"):
        self.proc, self.address = _read_line_from(
            ["dbus-daemon", str(config), "--nofork", "--print-address={fd}"], name)
        processes.running[name] = self.proc


class Display:
    """A private Xvfb server; `env` is the environment that points programs at it."""

    def __init__(self, processes, width=1024, height=768):
        self.proc, number = _read_line_from(
            ["Xvfb", "-displayfd", "{fd}", "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"], "Xvfb")
        self.name = ":" + number
        processes.running[f"Xvfb{self.name}"] = self.proc
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        # A desktop session has its own bus; without one, a program on X may autolaunch a
        # bus that outlives it in its session.
        self.bus = Bus(processes, f"session-bus{self.name}")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env,
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout

    def find_window(self, title, timeout=20, exclude=()):
        """The first visible window with this title that is not one of the windows in exclude."""
        skip = {window.id for window in exclude}

        def search():
            ids = [i for i in self.window_ids(title) if i not in skip]
            return ids[0] if ids else None
        return Window(self, wait_until(search, timeout, f"window '{title}'"))

    def window_ids(self, title):
        """Ids of the visible windows with this title."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                env=self.env, capture_output=True, text=True)
        return result.stdout.split()

    def screenshot(self):
        raw = subprocess.run(["xwd", "-root", "-silent", "-display", self.name],
                             check=True, capture_output=True).stdout
        return Image.from_xwd(raw)


class Window:
    def __init__(self, display, window_id):
        self.display = display
        self.id = window_id

    def geometry(self):
        fields = dict(line.split("=", 1) for line in
                      self.display.xdotool("getwindowgeometry", "--shell", self.id).split())
        return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])

    def click(self, x, y):
        """Clicks at client coordinates (pixels of the window)."""
        self.display.xdotool("mousemove", "--window", self.id, x, y, "click", "1")

    def type_text(self, text):
        """Types text into the focused control of the window."""
        self.display.xdotool("windowfocus", "--sync", self.id, "type", "--delay", "20", text)

    def move_mouse(self, x, y):
        """Moves the pointer to client coordinates (off a button, so it shows no hover look)."""
        self.display.xdotool("mousemove", "--window", self.id, x, y)

    def key(self, name):
        # Real key events (XTEST) to the focused window: Qt ignores synthetic ones at times.
        self.display.xdotool("windowfocus", "--sync", self.id, "key", name)

    def pixel(self, image, x, y):
        left, top, _, _ = self.geometry()
        return image.pixel(left + x, top + y)

    def crop(self, image):
        left, top, width, height = self.geometry()
        return image.crop(left, top, width, height)

    def screenshot(self):
        """What the window shows now, in client coordinates.

        Taken of the window itself: on Xvfb a screenshot of the whole screen shows a dialog
        that opened over the main window as a black rectangle.
        """
        raw = subprocess.run(["xwd", "-id", self.id, "-silent", "-display", self.display.name],
                             check=True, capture_output=True).stdout
        return Image.from_xwd(raw)

    def wait_for_picture(self, predicate, timeout, what):
        """Takes screenshots of the window until predicate(image) holds; returns that image.

        The log says what the program decided before the window has painted it.
        """
        def check():
            image = self.screenshot()
            return image if predicate(image) else None
        return wait_until(check, timeout, what, interval=0.2)

    def close(self):
        """Clicks the close box: sends the window manager's WM_DELETE_WINDOW request."""
        send_delete_window(self.display.name, int(self.id))


class Image:
    """An RGB picture: what xwd took of the screen, readable by pixel and savable as PNG."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def from_xwd(cls, raw):
        header = struct.unpack(">25I", raw[:100])
        header_size, width, height = header[0], header[4], header[5]
        byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
        ncolors = header[19]
        if bits_per_pixel not in (24, 32):
            raise ValueError(f"unsupported screenshot depth {bits_per_pixel}")
        step = bits_per_pixel // 8
        pixels = raw[header_size + 12 * ncolors:]
        # LSBFirst stores blue, green, red (then padding); MSBFirst the other way round.
        red, green, blue = (2, 1, 0) if byte_order == 0 else (step - 3, step - 2, step - 1)
        rgb = bytearray(width * height * 3)
        for y in range(height):
            row = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
            out = y * width * 3
            rgb[out + 0:out + width * 3:3] = row[red::step]
            rgb[out + 1:out + width * 3:3] = row[green::step]
            rgb[out + 2:out + width * 3:3] = row[blue::step]
        return cls(width, height, bytes(rgb))

    @classmethod
    def from_png(cls, data):
        """An 8-bit RGB or RGBA PNG (what weston's screenshooter writes); alpha is dropped."""
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("not a PNG")
        pos, idat = 8, []
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            pos += 12 + length
            if kind == b"IHDR":
                width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
                if depth != 8 or colour not in (2, 6) or interlace:
                    raise ValueError(f"unsupported PNG: depth {depth}, colour type {colour}")
            elif kind == b"IDAT":
                idat.append(body)
        raw = zlib.decompress(b"".join(idat))
        step = 4 if colour == 6 else 3
        stride = width * step
        rows, previous = [], bytes(stride)
        for y in range(height):
            kind = raw[y * (stride + 1)]
            row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
            if kind == 2:
                row = bytearray((a + b) & 255 for a, b in zip(row, previous))
            elif kind in (1, 3, 4):
                for i in range(stride):
                    left = row[i - step] if i >= step else 0
                    up = previous[i]
                    if kind == 1:
                        row[i] = (row[i] + left) & 255
                    elif kind == 3:
                        row[i] = (row[i] + (left + up) // 2) & 255
                    else:
                        corner = previous[i - step] if i >= step else 0
                        estimate = left + up - corner
                        pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                        near = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                        row[i] = (row[i] + near) & 255
            previous = bytes(row)
            rows.append(previous)
        pixels = b"".join(rows)
        rgb = bytearray(width * height * 3)
        for channel in range(3):
            rgb[channel::3] = pixels[channel::step]
        return cls(width, height, bytes(rgb))

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.rgb[offset:offset + 3])

    def share(self, left, top, width, height, colour, tolerance=24):
        """The share (0 to 1) of the pixels of a rectangle that are near colour."""
        hits = sum(near(self.pixel(x, y), colour, tolerance)
                   for y in range(top, top + height) for x in range(left, left + width))
        return hits / (width * height)

    def crop(self, left, top, width, height):
        rows = [self.rgb[((top + y) * self.width + left) * 3:((top + y) * self.width + left + width) * 3]
                for y in range(height)]
        return Image(width, height, b"".join(rows))

    def save_png(self, path):
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        stride = self.width * 3
        scanlines = b"".join(b"\0" + self.rgb[y * stride:(y + 1) * stride] for y in range(self.height))
        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(scanlines, 6))
               + chunk(b"IEND", b""))
        pathlib.Path(path).write_bytes(png)


def near(colour, expected, tolerance=24):
    """True when every channel of colour is within tolerance of expected."""
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_delete_window(display_name, window_id):
    """Asks a window to close as a window manager does when its close box is clicked.

    The test display runs no window manager, and xdotool has no command for this request.
    """
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window_id
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def session_processes(session):
    """Ids of the live processes of a session (a process started in a new session leads it)."""
    pids = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue  # ended meanwhile
        # pid (comm) state ppid pgrp session ...; comm may hold spaces and parentheses.
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[3]) == session:
            pids.append(int(entry.name))
    return pids


def thread_count(pid):
    """How many threads a running process has."""
    return len(os.listdir(f"/proc/{pid}/task"))


class DailyLog:
    """The program's daily logs in a data folder ("Log/<date>.log")."""

    def __init__(self, data_folder):
        self.folder = pathlib.Path(data_folder) / "Log"

    def text(self):
        if not self.folder.is_dir():
            return ""
        return "".join(p.read_text(errors="replace") for p in sorted(self.folder.glob("*.log")))

    def wait_for(self, needle, timeout=30):
        return wait_until(lambda: needle in self.text(), timeout, f"log line containing '{needle}'")

    def tail(self, lines=20):
        return "\n".join(self.text().splitlines()[-lines:])
