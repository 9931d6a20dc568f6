"""The shell's failures that the program cannot be made to show on demand, run through the shell
probe: a page that never commits (the load watchdog), a web process that dies before the page loads,
and no display at all. Run under xvfb-run."""

import os
import socket
import tempfile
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
