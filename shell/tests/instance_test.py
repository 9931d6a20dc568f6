"""Single instance: a second start, with a session bus and without one, brings the running window to
the front (restored when minimised) and ends with status 1 and the fatal line, while the first
instance keeps running. Run under xvfb-run with a 2560x1440 screen."""

import os
import re
import tempfile
import unittest

import desktop

PROGRAM = os.environ["TESSIVANE_PROGRAM"]
APP_ID = os.environ["TESSIVANE_APP_ID"]
FATAL = "running bootstrap failed: another instance of Tessivane is already running"


def session_bus():
    """A private session bus for one test, and the environment that points at it."""
    bus = desktop.Background(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                             stdout=-1)
    address = bus.process.stdout.readline().decode().strip()
    env = desktop.unreachable_bus_environment()
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    return bus, env


class InstanceTest(desktop.TestCase):
    def setUp(self):
        super().setUp()
        self.site = tempfile.TemporaryDirectory(prefix="tessivane-site-")
        self.addCleanup(self.site.cleanup)
        desktop.write_fixture_site(self.site.name)

    def start(self, env):
        program = desktop.Program([PROGRAM, "-l"], cwd=self.site.name, env=env)
        self.addCleanup(program.kill)
        return program

    def assert_second_start_refused(self, env):
        first = self.start(env)
        window = desktop.find_window(first.pid)
        first.wait_line("info", "Waiting for the app to end")
        second = self.start(env)
        self.assertEqual(second.wait(timeout=20), 1, second.stderr())
        self.assertTrue(second.has_line("fatal", FATAL), second.stderr())
        self.assertFalse(second.has_line("info", "Waiting for the app to end"), second.stderr())
        for line in second.log_lines():
            self.assertRegex(line, desktop.PLAIN_LINE)
        self.assertTrue(first.running())
        self.assertEqual(desktop.find_window(first.pid), window)
        return first, window

    def test_second_start_without_a_session_bus(self):
        self.assert_second_start_refused(desktop.unreachable_bus_environment())

    def test_second_start_with_a_session_bus(self):
        bus, env = session_bus()
        self.addCleanup(bus.stop)
        first, _ = self.assert_second_start_refused(env)
        owner = desktop.run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:" + APP_ID, check=False, env=env)
        self.assertIn("boolean true", owner.stdout, owner.stderr)
        self.assertTrue(first.running())

    def test_second_start_restores_a_minimised_window(self):
        desktop.start_window_manager(self)
        env = desktop.unreachable_bus_environment()
        first = self.start(env)
        window = desktop.find_window(first.pid)
        first.wait_line("info", "Waiting for the app to end")
        # xdotool's own wait gives up after a while; on a busy machine openbox can take longer.
        desktop.run("xdotool", "windowminimize", "--sync", str(window))
        desktop.wait_for(lambda: window_state(window) == "Iconic", 10, what="the window minimised")
        second = self.start(env)
        self.assertEqual(second.wait(timeout=20), 1, second.stderr())
        desktop.wait_for(lambda: window_state(window) == "Normal", 10, what="the window restored")
        self.assertTrue(first.running())


def window_state(window):
    match = re.search(r"window state: (\w+)", desktop.property_text(window, "WM_STATE"))
    return match.group(1) if match else None


if __name__ == "__main__":
    unittest.main(verbosity=2)
