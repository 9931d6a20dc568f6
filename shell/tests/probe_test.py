"""The shell's failures that the program cannot be made to show on demand, run through the shell
probe: a page that never commits (the load watchdog), a web process that dies before the page loads,
and no display at all; and the page server's head start. Run under xvfb-run."""

import os
import signal
import socket
import tempfile
import threading
import time
import unittest

import desktop

PROBE = os.environ["TESSIVANE_SHELL_PROBE"]


class SilentServer:
    """Accepts connections on 127.0.0.1 and never answers."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.url = "http://127.0.0.1:%d/resources/web/index.html" % self.socket.getsockname()[1]

    def close(self):
        self.socket.close()


def comm_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


class FirstRequestServer:
    """Answers every request on 127.0.0.1 with a tiny page, and notes when the first one came and
    which helper processes `pid` had at that moment."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.url = "http://127.0.0.1:%d/index.html" % self.socket.getsockname()[1]
        self.pid = None
        self.first = None
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            with connection:
                if connection.recv(65536) and self.first is None:
                    self.first = (time.monotonic(), [comm_of(child)
                                                     for child in desktop.children_of(self.pid)])
                body = b"<!DOCTYPE html><title>t</title>"
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close"
                                   b"\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))

    def close(self):
        self.socket.close()


class ProbeTest(desktop.TestCase):
    def run_probe(self, *switches, env=None):
        program = desktop.Program([PROBE, *switches], env=env)
        self.addCleanup(program.kill)
        return program

    def test_page_that_never_commits_ends_the_run_in_failure(self):
        server = SilentServer()
        self.addCleanup(server.close)
        program = self.run_probe("-url=" + server.url, "-load-timeout-ms=1500")
        self.assertEqual(program.wait(timeout=30), 1, program.stderr())
        self.assertTrue(program.has_line(
            "error", "No TCP connection has been accepted in the past 1.5s"), program.stderr())
        self.assertTrue(program.has_line(
            "fatal", "running bootstrap failed: the page did not load within 1.5s"),
            program.stderr())
        self.assertTrue(program.has_line("debug", "Closing..."))

    def test_web_process_starts_during_the_head_start_and_the_page_is_requested_after_it(self):
        server = FirstRequestServer()
        self.addCleanup(server.close)
        started = time.monotonic()
        program = self.run_probe("-url=" + server.url, "-load-delay-ms=3000")
        server.pid = program.pid
        desktop.wait_for(lambda: "WebKitWebProces" in map(comm_of, desktop.children_of(program.pid)),
                         30, interval=0.05, what="the web process")
        web_process_up = time.monotonic()
        program.wait_line("debug", "Page loaded: " + server.url, timeout=60)
        requested, helpers = server.first
        self.assertLess(web_process_up - started, 3.0)
        self.assertGreaterEqual(requested - started, 3.0)
        self.assertIn("WebKitWebProces", helpers)
        program.signal(signal.SIGTERM)
        self.assertEqual(program.wait(timeout=30), 0, program.stderr())

    def test_no_display_fails_before_any_window(self):
        env = desktop.unreachable_bus_environment()
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        program = self.run_probe("-url=about:blank", env=env)
        self.assertEqual(program.wait(timeout=20), 1, program.stderr())
        fatal = [line for line in program.log_lines() if " level=fatal" in line]
        self.assertEqual(len(fatal), 1, program.stderr())
        self.assertIn("running bootstrap failed: cannot open the display", fatal[0])

    def test_unreadable_icon_fails_before_any_window(self):
        with tempfile.TemporaryDirectory() as directory:
            icon = os.path.join(directory, "icon.png")
            with open(icon, "wb") as f:
                f.write(b"not a PNG image")
            program = self.run_probe("-url=about:blank", "-icon=" + icon)
            self.assertEqual(program.wait(timeout=20), 1, program.stderr())
        self.assertTrue(any("running bootstrap failed: creating the window: decoding the window "
                            "icon" in line for line in program.log_lines()), program.stderr())
        self.assertFalse(program.has_line("info", "Waiting for the app to end"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
