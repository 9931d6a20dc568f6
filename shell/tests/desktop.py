"""Helpers for the shell's process tests: start the program in a process group of its own, find its
window on the X display, read the screen, send window-manager requests, and check that nothing is
left behind. Standard library only; X requests go through xdotool, xwininfo, xprop, import and, for
WM_DELETE_WINDOW, libX11 through ctypes."""

import contextlib
import ctypes
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

import webdriver

TITLE = "Tessivane"
SCREEN_WIDTH, SCREEN_HEIGHT = 2560, 1440
BACKGROUND = (0x33, 0x33, 0x33)
# The fixture page paints this colour everywhere, and asks for loaded.txt once its load event fired.
# Its script is a file of its own: the page server's content policy refuses inline scripts.
PAGE_COLOUR = (0x2A, 0x9D, 0x8F)
FIXTURE_SCRIPT = "addEventListener('load', () => fetch('loaded.txt'));\n"
FIXTURE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>fixture</title></head>
<body style="margin:0;height:100vh;background:#2a9d8f">
<script src="fixture.js"></script>
</body></html>
"""

# One application-log line in its plain form, as written to a redirected standard error.
PLAIN_LINE = re.compile(
    r'^time="\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4}" '
    r'level=(panic|fatal|error|warning|info|debug|trace)'
    r'( msg=([-._/@^+A-Za-z0-9]+|"([^"\\]|\\.)*"))?$')


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def run(*command, timeout=10, check=True, env=None):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, check=check,
                          env=env if env is not None else unreachable_bus_environment())


def write_fixture_site(directory, script=FIXTURE_SCRIPT):
    """The page files that -d and -l serve: resources/web under the working directory."""
    web = os.path.join(directory, "resources", "web")
    os.makedirs(web, exist_ok=True)
    with open(os.path.join(web, "index.html"), "w") as page:
        page.write(FIXTURE_PAGE)
    with open(os.path.join(web, "loaded.txt"), "w") as marker:
        marker.write("loaded\n")
    with open(os.path.join(web, "fixture.js"), "w") as file:
        file.write(script)
    return web


# A runtime folder of this test run's own: the single-instance lock lives there, so that runs in
# parallel do not meet, while the programs of one run (a first and a second start) do.
_RUNTIME_DIR = tempfile.TemporaryDirectory(prefix="tessivane-runtime-")
os.chmod(_RUNTIME_DIR.name, 0o700)


def private_environment(test, prefix, session_bus=False):
    """A folder of `test`'s own, removed after it, holding every XDG folder the program uses (the
    runtime folder private to the user); returns the folder and an environment naming them. The
    session bus is the inherited one (dbus-run-session's) only when asked for: without one, GLib
    would launch a bus on the X display, and an accessibility bus on it, that outlive the test."""
    folder = tempfile.TemporaryDirectory(prefix=prefix)
    test.addCleanup(folder.cleanup)
    root = folder.name
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    inherited = os.environ if session_bus else unreachable_bus_environment()
    env = dict(inherited, XDG_CONFIG_HOME=root + "/config", XDG_DATA_HOME=root + "/data",
               XDG_CACHE_HOME=root + "/cache", XDG_STATE_HOME=root + "/state",
               XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1")
    return root, env


def start_web_driver(test, env):
    """WebKitWebDriver on a free loopback port, ended after `test`; returns it and its address."""
    port = webdriver.free_port()
    driver = Program(["WebKitWebDriver", f"--port={port}"], env=env)
    test.addCleanup(driver.kill)
    base = f"http://127.0.0.1:{port}"
    webdriver.wait_for_driver(base)
    return driver, base


def unreachable_bus_environment():
    """No session bus, and none auto-launched (it would outlive the test); a private runtime folder."""
    env = dict(os.environ)
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tessivane-test-bus"
    env["NO_AT_BRIDGE"] = "1"
    env["XDG_RUNTIME_DIR"] = _RUNTIME_DIR.name
    return env


KELMIRA = "Kelmira边缘计算系统"


class DemoDevice:
    """The demo device (`TESSIVANE_DEMO`) at `rate` messages per second, accepting `token`, ended
    after `test`; knows the address and UUID its banner prints."""

    def __init__(self, test, env, token, rate=1):
        self.token = token
        self.process = subprocess.Popen([os.environ["TESSIVANE_DEMO"], f"-rate={rate}"],
                                        env=dict(env, TESSIVANE_DEMO_TOKEN=token),
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                        start_new_session=True)
        test.addCleanup(self.stop)
        banner = ""
        while "then press" not in banner:
            line = self.process.stdout.readline()
            test.assertTrue(line, "the demo device printed no banner")
            banner += line
        value = lambda label: re.search(r"^\s*%s\s+(\S+)$" % label, banner, re.M).group(1)
        self.address, self.uuid = value("目标地址"), value("设备UUID")

    def connect(self, page, within=""):
        """Fills the settings card of the page driven by `page` (a webdriver.Session) with this
        device and presses 连接; `within`, a CSS selector, picks the card of one device tab."""
        scope = within + " " if within else ""
        page.click(page.find_with_text(scope + ".el-radio", KELMIRA))
        page.type(page.find(scope + 'input[placeholder^="请输入Kelmira访问地址"]'), self.address)
        page.type(page.find(scope + 'input[placeholder="请输入用户验证令牌 (Token)"]'), self.token)
        page.type(page.find(scope + 'input[placeholder="请输入目标设备UUID"]'), self.uuid)
        page.click(page.find_with_text(scope + ".settings-form button", "连接"))

    def stop(self):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=10)
        self.process.stdout.close()


class Program:
    """A started process with its standard output and error in files, in its own process group."""

    def __init__(self, command, cwd=None, env=None, state_home=None):
        self._files = tempfile.TemporaryDirectory(prefix="tessivane-test-")
        self.stdout_path = os.path.join(self._files.name, "stdout")
        self.stderr_path = os.path.join(self._files.name, "stderr")
        env = dict(env if env is not None else unreachable_bus_environment())
        # The remembered window size stays with this run, unless a test hands one run's to the next.
        env["XDG_STATE_HOME"] = state_home or os.path.join(self._files.name, "state")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                command, cwd=cwd, env=env,
                stdin=subprocess.DEVNULL, stdout=out, stderr=err, start_new_session=True)
        self.pid = self.process.pid
        self.helpers_seen = set()

    def stdout(self):
        with open(self.stdout_path, errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def log_lines(self):
        return self.stderr().splitlines()

    def has_line(self, level, message):
        return any(is_log_line(line, level, message) for line in self.log_lines())

    def wait_line(self, level, message, timeout=30):
        wait_for(lambda: self.has_line(level, message), timeout,
                 what=f"{level} line {message!r}; stderr so far:\n{self.stderr()}")

    def signal(self, number):
        os.kill(self.pid, number)

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=30):
        return self.process.wait(timeout=timeout)

    def note_helpers(self):
        """Remembers the program's current children (WebKit's helpers) for the check at the end."""
        self.helpers_seen |= set(children_of(self.pid))
        return self.helpers_seen

    def kill(self):
        """Ends the whole process group, whatever state it is in."""
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.pid, signal.SIGKILL)
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.process.wait(timeout=5)
        for pid in self.helpers_seen:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        self._files.cleanup()


def is_log_line(line, level, message):
    match = PLAIN_LINE.match(line)
    if not match or match.group(1) != level:
        return False
    written = match.group(3) or ""
    if written.startswith('"'):
        written = written[1:-1].replace('\\"', '"').replace("\\\\", "\\")
    return written == message


def read_file(path):
    with open(path, errors="replace") as f:
        return f.read()


def children_of(pid):
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid and fields[0] != "Z":
            children.append(int(entry))
    return children


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def find_window(pid, timeout=60):
    """The program's visible top-level window with the application's title."""
    def search():
        found = run("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$", check=False)
        for line in found.stdout.split():
            window = int(line)
            if window_pid(window) == pid:
                return window
        return None
    try:
        return wait_for(search, timeout, what="the window")
    except AssertionError as timeout_error:
        raise AssertionError(f"{timeout_error}\n{process_report(pid)}") from None


def process_report(pid):
    """What a process and its children are doing, and which windows carry the title: for a test
    that gave up waiting on them."""
    lines = []
    for each in [pid, *children_of(pid)]:
        try:
            with open(f"/proc/{each}/status") as f:
                state = next(line for line in f if line.startswith("State:")).split(None, 1)[1]
            with open(f"/proc/{each}/wchan") as f:
                waiting_in = f.read()
            with open(f"/proc/{each}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            lines.append(f"{each}: gone")
            continue
        lines.append(f"{each}: {state.strip()} in {waiting_in or '-'}: {command}")
    windows = run("xdotool", "search", "--name", f"^{TITLE}$", check=False).stdout.split()
    lines.append("windows titled " + TITLE + ": " +
                 (", ".join(f"{w} (pid {window_pid(int(w))})" for w in windows) or "none"))
    return "\n".join(lines)


def window_pid(window):
    result = run("xprop", "-id", str(window), "_NET_WM_PID", check=False)
    match = re.search(r"= (\d+)", result.stdout)
    return int(match.group(1)) if match else None


def geometry(window):
    """(x, y, width, height) of a window, in root coordinates."""
    info = run("xwininfo", "-id", str(window)).stdout
    value = lambda label: int(re.search(label + r":\s+(-?\d+)", info).group(1))
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
            value("Height"))


def wait_geometry(window, predicate, timeout=10):
    return wait_for(lambda: predicate(geometry(window)) and geometry(window), timeout,
                    what=f"window geometry, now {geometry(window)}")


def property_text(window, name):
    return run("xprop", "-id", str(window), name).stdout


def screen():
    """The whole screen as (width, height, rgb bytes)."""
    shot = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                          capture_output=True, timeout=20, check=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", shot)
    width, height = int(header.group(1)), int(header.group(2))
    return width, height, shot[header.end():]


def pixel(shot, x, y):
    width, _, data = shot
    offset = (y * width + x) * 3
    return tuple(data[offset:offset + 3])


def close_colour(actual, expected, tolerance=6):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def wait_for_colour(x, y, colour, timeout=45):
    return wait_for(lambda: close_colour(pixel(screen(), x, y), colour), timeout, interval=0.3,
                    what=f"colour {colour} at {x},{y}, now {pixel(screen(), x, y)}")


def send_delete_request(window):
    """What a window manager sends when the user closes a window: a WM_DELETE_WINDOW client message.
    (xdotool windowclose destroys the X window instead, which no application survives.)"""
    send_client_message(window, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0])


def request_maximised(window):
    """What a pager or a key binding asks of the window manager: the window maximised both ways."""
    add = 1  # _NET_WM_STATE_ADD
    send_client_message(window, "_NET_WM_STATE", [add, "_NET_WM_STATE_MAXIMIZED_VERT",
                                                  "_NET_WM_STATE_MAXIMIZED_HORZ", 1],
                        to_root=True)


def send_client_message(window, message_type, data, to_root=False):
    """A 32-bit client message about `window`; names in `data` become atoms. Sent to the window
    itself, or to the root window for the window manager to act on."""
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = xlib.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        atom = lambda name: xlib.XInternAtom(display, name.encode(), 0)
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = atom(message_type)
        event.xclient.format = 32
        for index, value in enumerate(data):
            event.xclient.data[index] = atom(value) if isinstance(value, str) else value
        substructure = (1 << 19) | (1 << 20)  # SubstructureNotify and SubstructureRedirect masks
        target = xlib.XDefaultRootWindow(display) if to_root else window
        if not xlib.XSendEvent(display, target, 0, substructure if to_root else 0,
                               ctypes.byref(event)):
            raise AssertionError("XSendEvent failed")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def popup_menus():
    """The visible pop-up menus on the display (a context menu is one)."""
    found = run("xdotool", "search", "--onlyvisible", "--name", "", check=False).stdout.split()
    return [window for window in found
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in property_text(window, "_NET_WM_WINDOW_TYPE")]


def press_keys(window, keys):
    run("xdotool", "windowfocus", "--sync", str(window))
    run("xdotool", "key", "--clearmodifiers", keys)


class Background:
    """A helper process for a test (a window manager, a bus, a silent server) that is ended with its
    process group."""

    def __init__(self, command, env=None, stdout=subprocess.DEVNULL):
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

    def stop(self):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.process.pid, signal.SIGKILL)
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.process.wait(timeout=5)
        if self.process.stdout:
            self.process.stdout.close()


def start_window_manager(test):
    """Openbox on the display until the test ends, once it has taken over (slow on a busy machine)."""
    manager = Background(["openbox", "--sm-disable"])
    test.addCleanup(manager.stop)
    wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(
        "xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout, 30, what="openbox")


class TestCase(unittest.TestCase):
    """Gives every test a hard time limit, so that a hang still runs the cleanups (which end the
    processes) before CTest's own limit kills the display server with the rest."""

    time_limit = 240

    def setUp(self):
        def expired(*_):
            raise TimeoutError(f"test exceeded {self.time_limit}s")
        previous = signal.signal(signal.SIGALRM, expired)
        signal.alarm(self.time_limit)
        self.addCleanup(signal.signal, signal.SIGALRM, previous)
        self.addCleanup(signal.alarm, 0)
