"""The program's window under a virtual display: its geometry, that the page renders, and every way
the program ends (window closed, signals), and a web process crash that it outlives, each without a helper left behind and
with only application-log lines on standard error. Run under xvfb-run with a 2560x1440 screen."""

import os
import signal
import tempfile
import time
import unittest

import desktop

PROGRAM = os.environ["TESSIVANE_PROGRAM"]
APP_ID = os.environ["TESSIVANE_APP_ID"]
WIDTH, HEIGHT, MIN_WIDTH, MIN_HEIGHT = 1536, 960, 960, 600


class ProgramCase(desktop.TestCase):
    """Starts the program in local mode on the fixture page and ends everything it started."""

    switches = ["-l"]
    fixture_script = desktop.FIXTURE_SCRIPT

    def setUp(self):
        super().setUp()
        self.site = tempfile.TemporaryDirectory(prefix="tessivane-site-")
        self.addCleanup(self.site.cleanup)
        desktop.write_fixture_site(self.site.name, self.fixture_script)
        self.start()

    def start(self):
        self.program = desktop.Program([PROGRAM, *self.switches], cwd=self.site.name)
        self.addCleanup(self.program.kill)
        try:
            self.window = desktop.find_window(self.program.pid)
        except AssertionError as error:
            raise AssertionError(f"{error}\nstderr:\n{self.program.stderr()}") from None

    def wait_page_loaded(self):
        desktop.wait_for(lambda: "loaded.txt" in self.program.stdout(), 60,
                         what="the page's load event in the request log")
        self.program.note_helpers()

    def assert_ended_cleanly(self, status=0):
        self.assertEqual(self.program.wait(), status, self.program.stderr())
        for line in self.program.log_lines():
            self.assertRegex(line, desktop.PLAIN_LINE)
        self.assertFalse(any(" level=fatal" in line for line in self.program.log_lines()),
                         self.program.stderr())
        self.assertTrue(self.program.helpers_seen, "WebKit's helper processes were never seen")
        left = [pid for pid in self.program.helpers_seen if desktop.alive(pid)]
        self.assertEqual(left, [], "helper processes outlived the program")


class WindowTest(ProgramCase):
    def test_window_has_title_size_minimum_icon_and_is_centred(self):
        x, y, width, height = desktop.geometry(self.window)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        self.assertEqual((x, y), ((desktop.SCREEN_WIDTH - WIDTH) // 2,
                                  (desktop.SCREEN_HEIGHT - HEIGHT) // 2))
        hints = desktop.property_text(self.window, "WM_NORMAL_HINTS")
        self.assertIn(f"program specified minimum size: {MIN_WIDTH} by {MIN_HEIGHT}", hints)
        # The first of the icon sizes: a 1024-pixel icon as such would not fit in the property.
        icon = desktop.run("xprop", "-id", str(self.window), "-notype", "-f", "_NET_WM_ICON", "32c",
                           " = $0 x $1", "_NET_WM_ICON").stdout
        self.assertEqual(icon.strip(), "_NET_WM_ICON = 256 x 256")

    def test_window_class_is_the_application_id(self):
        # Docks match a window to its desktop entry by the class (StartupWMClass) and the name.
        wm_class = desktop.property_text(self.window, "WM_CLASS")
        self.assertEqual(wm_class.strip(), f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"')

    def test_page_is_rendered_across_the_window(self):
        self.wait_page_loaded()
        x, y, width, height = desktop.geometry(self.window)
        # No menu bar without debug mode: the page reaches the top edge of the window.
        for px, py in [(x + width // 2, y + height // 2), (x + 2, y + 2),
                       (x + width - 3, y + height - 3)]:
            desktop.wait_for_colour(px, py, desktop.PAGE_COLOUR)

    def test_the_window_draws_without_loading_a_gl_driver(self):
        # The page draws (the test above) with no Mesa driver in the program, while the web process,
        # which draws with EGL, gets an environment that lets it load one.
        self.wait_page_loaded()
        with open(f"/proc/{self.program.pid}/maps") as maps:
            files = {os.path.basename(line.split()[-1]) for line in maps if "/" in line}
        drivers = [name for name in files if name.endswith("_dri.so")
                   or name.startswith(("libLLVM", "libEGL_mesa", "libGLX_mesa"))]
        self.assertEqual(drivers, [])
        web_process = [pid for pid in self.program.helpers_seen
                       if desktop.read_file(f"/proc/{pid}/comm").strip() == "WebKitWebProces"]
        self.assertEqual(len(web_process), 1)
        with open(f"/proc/{web_process[0]}/environ", "rb") as environ:
            names = [entry.split(b"=")[0] for entry in environ.read().split(b"\0")]
        self.assertNotIn(b"__EGL_VENDOR_LIBRARY_FILENAMES", names)

    def test_page_address_is_the_loopback_listener(self):
        self.wait_page_loaded()
        # The window asks for .../index.html and follows the server's redirect to ./
        first_request = self.program.stdout().splitlines()[0]
        self.assertIn("/resources/web/index.html", first_request)
        self.assertIn("127.0.0.1:", first_request)

    def test_too_small_a_resize_is_held_at_the_minimum(self):
        desktop.run("xdotool", "windowsize", str(self.window), "600", "400")
        desktop.wait_geometry(self.window, lambda g: (g[2], g[3]) == (MIN_WIDTH, MIN_HEIGHT))


class NavigationTest(ProgramCase):
    # Once loaded, the page tries to leave for another origin with a token in the address, then
    # asks for a marker that only a page still in the window can ask for.
    fixture_script = """addEventListener('load', () => {
  fetch('loaded.txt');
  location.href = 'http://127.0.0.1:59999/elsewhere?token=S3CR3T';
  setTimeout(() => fetch('still-here.txt'), 1500);
});
"""

    def test_the_page_cannot_leave_the_window(self):
        self.wait_page_loaded()
        self.program.wait_line("warning", "Refused to leave the page for http://127.0.0.1:59999")
        desktop.wait_for(lambda: "still-here.txt" in self.program.stdout(), 30,
                         what="the page's marker after the refused navigation")
        self.assertNotIn("S3CR3T", self.program.stderr())
        self.program.signal(signal.SIGTERM)
        self.assert_ended_cleanly()


class LeftoverTest(ProgramCase):
    """A run killed while saving leaves its hidden temporary file; the next start removes it."""

    def setUp(self):
        self.folders = tempfile.TemporaryDirectory(prefix="tessivane-leftover-")
        self.addCleanup(self.folders.cleanup)
        self.state = os.path.join(self.folders.name, "state")
        notes = os.path.join(self.state, "tessivane", "unfinished-saves")
        os.makedirs(notes, mode=0o700)
        self.half_saved = os.path.join(self.folders.name, ".capture.jsonl.Ab12Cd.part")
        self.precious = os.path.join(self.folders.name, "capture.jsonl")
        for path in [self.half_saved, self.precious]:
            with open(path, "w") as f:
                f.write('{"seq":1}\n')
            os.symlink(path, os.path.join(notes, os.path.basename(path) + ".note"))
        super().setUp()

    def start(self):
        self.program = desktop.Program([PROGRAM, *self.switches], cwd=self.site.name,
                                       state_home=self.state)
        self.addCleanup(self.program.kill)

    def test_the_next_start_removes_a_half_saved_file(self):
        self.program.wait_line("info", f"Removed {self.half_saved}, a file an earlier run left "
                                       "half saved")
        self.assertFalse(os.path.exists(self.half_saved))
        self.assertTrue(os.path.exists(self.precious), "a note may only remove a temporary file")
        self.assertEqual(os.listdir(os.path.join(self.state, "tessivane", "unfinished-saves")), [])
        self.program.signal(signal.SIGTERM)
        self.assertEqual(self.program.wait(), 0, self.program.stderr())


class PackedPageTest(desktop.TestCase):
    def test_without_switches_the_packed_page_is_served(self):
        # The working directory holds no page files: only the packed tree can answer.
        with tempfile.TemporaryDirectory(prefix="tessivane-empty-") as empty:
            program = desktop.Program([PROGRAM], cwd=empty)
            self.addCleanup(program.kill)
            index_served = lambda: any('/resources/web/ HTTP/1.1" from' in line and " - 200 " in line
                                       for line in program.stdout().splitlines())
            desktop.wait_for(index_served, 60, what="the packed index page in the request log")
            program.signal(signal.SIGTERM)
            self.assertEqual(program.wait(), 0, program.stderr())


class EndingTest(ProgramCase):
    time_limit = 480  # one test starts a program for each stop signal
    def test_window_close_request_ends_with_status_zero(self):
        self.wait_page_loaded()
        desktop.send_delete_request(self.window)
        self.assert_ended_cleanly()
        for message in ["Stopping...", "App has closed", "Closing..."]:
            self.assertTrue(self.program.has_line("debug", message), message)

    def test_control_q_ends_with_status_zero(self):
        self.wait_page_loaded()
        desktop.press_keys(self.window, "ctrl+q")
        self.assert_ended_cleanly()
        self.assertTrue(self.program.has_line("debug", "Stopping..."))

    def test_stop_signals_end_with_status_zero(self):
        # One program per signal: the first one started by setUp, the rest here.
        for number in [signal.SIGTERM, signal.SIGINT, signal.SIGQUIT, signal.SIGABRT]:
            with self.subTest(signal=number.name):
                if number != signal.SIGTERM:
                    self.start()
                self.wait_page_loaded()
                self.program.signal(number)
                self.assert_ended_cleanly()
                self.assertTrue(self.program.has_line("debug", f"Received signal {number.name}"))
                self.assertTrue(self.program.has_line("debug", "Stopping..."))

    def test_other_signals_are_logged_and_change_nothing(self):
        self.wait_page_loaded()
        # SIGURG is among the ignored signals: it must leave no line, so it goes first and the
        # lines of the others prove it has been handled by then.
        for number in [signal.SIGURG, signal.SIGHUP, signal.SIGUSR2, signal.SIGWINCH,
                       signal.SIGPIPE, signal.SIGALRM]:
            self.program.signal(number)
            if number != signal.SIGURG:
                self.program.wait_line("debug", f"Received signal {number.name}")
        time.sleep(0.5)
        self.assertTrue(self.program.running())
        self.assertFalse(self.program.has_line("debug", "Received signal SIGURG"))
        self.assertFalse(self.program.has_line("debug", "Stopping..."))
        self.program.signal(signal.SIGTERM)
        self.assert_ended_cleanly()

    def test_web_process_crash_offers_to_reload_and_the_program_keeps_running(self):
        self.wait_page_loaded()
        web = [pid for pid in self.program.helpers_seen if "WebProcess" in command_of(pid)]
        self.assertEqual(len(web), 1, [command_of(pid) for pid in self.program.helpers_seen])
        os.kill(web[0], signal.SIGKILL)  # WebKit's own handler survives an outside SIGSEGV
        self.program.wait_line("error", "'WebKitWebProcess' exited with code: -1")
        # The window shows the reload button in a new web process; the program goes on.
        desktop.wait_for(lambda: any("WebProcess" in command_of(pid) and pid != web[0]
                                     for pid in self.program.note_helpers()),
                         30, what="a new web process")
        # The plain page with the button replaces the fixture's colour once it is drawn.
        x, y, width, height = desktop.geometry(self.window)
        centre = (x + width // 2, y + height // 2)
        desktop.wait_for(lambda: not desktop.close_colour(desktop.pixel(desktop.screen(), *centre),
                                                          desktop.PAGE_COLOUR),
                         30, interval=0.3, what="the page-gone message drawn")
        self.assertTrue(self.program.running(), self.program.stderr())
        # The button has the focus: Return loads the page again, whose load event fetches the marker.
        # Return is pressed again while nothing loads, since the button takes the focus only once
        # its page has finished loading, which a busy machine can delay past the drawing.
        loads = self.program.stdout().count("loaded.txt")
        def reloaded():
            desktop.press_keys(self.window, "Return")
            return self.program.stdout().count("loaded.txt") > loads
        desktop.wait_for(reloaded, 30, interval=2, what="the page loaded again")
        self.assertTrue(self.program.running(), self.program.stderr())
        self.program.signal(signal.SIGTERM)
        self.assert_ended_cleanly()

def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


if __name__ == "__main__":
    unittest.main(verbosity=2)
