"""Where the window opens and what its context menu offers: the size and maximised state of the
last run (kept under XDG_STATE_HOME), the default size for a broken state file, the minimum size
shrunk to a 1366x768 screen, and a context menu without navigation outside debug mode. Run under
xvfb-run: a 2560x1440 screen, and 1366x768 for SmallScreenTest."""

import os
import re
import tempfile
import unittest

import desktop

PROGRAM = os.environ["TESSIVANE_PROGRAM"]
WIDTH, HEIGHT, MIN_WIDTH, MIN_HEIGHT = 1536, 960, 960, 600

# Text to select and an input, for the menus that keep copy, cut, paste and select all.
EDITING_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>editing</title></head>
<body style="margin:0;height:100vh;background:#2a9d8f">
<p style="margin:0;font-size:40px">Some text to copy</p>
<input style="position:absolute;left:100px;top:300px;width:400px;height:40px" value="typed">
<script src="fixture.js"></script>
</body></html>
"""


class StateCase(desktop.TestCase):
    """Runs of the program in local mode on the fixture page, sharing one state folder."""

    def setUp(self):
        super().setUp()
        self.site = tempfile.TemporaryDirectory(prefix="tessivane-site-")
        self.addCleanup(self.site.cleanup)
        self.web = desktop.write_fixture_site(self.site.name)
        self.state = tempfile.TemporaryDirectory(prefix="tessivane-state-")
        self.addCleanup(self.state.cleanup)
        self.state_file = os.path.join(self.state.name, "tessivane", "window.ini")

    def start(self, *switches):
        program = desktop.Program([PROGRAM, "-l", *switches], cwd=self.site.name,
                                  state_home=self.state.name)
        self.addCleanup(program.kill)
        window = desktop.find_window(program.pid)
        desktop.wait_for(lambda: "loaded.txt" in program.stdout(), 60, what="the page's load event")
        return program, window

    def close(self, program, window):
        desktop.send_delete_request(window)
        self.assertEqual(program.wait(), 0, program.stderr())

    def centred_geometry(self, width, height):
        return ((desktop.SCREEN_WIDTH - width) // 2, (desktop.SCREEN_HEIGHT - height) // 2,
                width, height)


class RememberedStateTest(StateCase):
    def test_a_resized_window_comes_back_at_that_size(self):
        program, window = self.start()
        desktop.run("xdotool", "windowsize", str(window), "1400", "900")
        desktop.wait_geometry(window, lambda g: g[2:] == (1400, 900))
        self.close(program, window)
        with open(self.state_file) as kept:
            self.assertIn("width=1400", kept.read())

        program, window = self.start()
        self.assertEqual(desktop.geometry(window), self.centred_geometry(1400, 900))
        # Ending by a signal keeps the size as well.
        desktop.run("xdotool", "windowsize", str(window), "1300", "820")
        desktop.wait_geometry(window, lambda g: g[2:] == (1300, 820))
        program.signal(15)
        self.assertEqual(program.wait(), 0, program.stderr())
        program, window = self.start()
        self.assertEqual(desktop.geometry(window), self.centred_geometry(1300, 820))

    def test_a_broken_state_file_opens_the_default_size(self):
        for what, text in [("not a key file", "\x00\x01 not a key file"),
                           ("no size", "[Window]\nmaximised=false\n"),
                           ("negative size", "[Window]\nwidth=-5\nheight=900\nmaximised=false\n")]:
            with self.subTest(what):
                os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
                with open(self.state_file, "w") as broken:
                    broken.write(text)
                program, window = self.start()
                self.assertEqual(desktop.geometry(window), self.centred_geometry(WIDTH, HEIGHT))
                self.close(program, window)

    def test_a_maximised_window_comes_back_maximised(self):
        desktop.start_window_manager(self)
        program, window = self.start()
        desktop.request_maximised(window)
        desktop.wait_for(lambda: maximised(window), 10, what="the window maximised")
        self.close(program, window)
        with open(self.state_file) as kept:
            text = kept.read()
        self.assertIn("maximised=true", text)
        self.assertIn(f"width={WIDTH}", text)  # the size to return to, not the maximised one

        program, window = self.start()
        desktop.wait_for(lambda: maximised(window), 10, what="the window maximised again")


class ContextMenuTest(StateCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.web, "index.html"), "w") as page:
            page.write(EDITING_PAGE)

    def right_click(self, window, x, y):
        desktop.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "3")

    def test_the_page_offers_no_navigation_menu_and_an_input_its_editing_menu(self):
        _, window = self.start()
        # The background's menu would hold only Back, Forward, Stop and Reload. Had it opened, the
        # second click would only close it; the input's menu showing proves it never opened.
        self.right_click(window, 700, 600)
        self.right_click(window, 300, 320)
        desktop.wait_for(desktop.popup_menus, 5, what="the input's context menu")

    def test_debug_mode_keeps_the_whole_menu(self):
        _, window = self.start("-d")
        self.right_click(window, 700, 600)
        desktop.wait_for(desktop.popup_menus, 5, what="the page's context menu")


class SmallScreenTest(StateCase):
    """Needs a 1366x768 screen: the first size 1536x960 is larger than it. A window manager's
    frame takes more room still."""

    def test_the_window_fits_the_screen(self):
        program, window = self.start()
        x, y, width, height = desktop.geometry(window)
        self.assertGreaterEqual(x, 0)
        self.assertGreaterEqual(y, 0)
        self.assertLessEqual(x + width, 1366)
        self.assertLessEqual(y + height, 768)
        hints = desktop.property_text(window, "WM_NORMAL_HINTS")
        self.assertIn(f"program specified minimum size: {MIN_WIDTH} by {MIN_HEIGHT}", hints)
        self.close(program, window)

    def test_the_window_and_its_frame_fit_under_a_window_manager(self):
        desktop.start_window_manager(self)
        program, window = self.start()

        def frame_fits():
            extents = re.search(r"= (\d+), (\d+), (\d+), (\d+)",
                                desktop.property_text(window, "_NET_FRAME_EXTENTS"))
            if not extents:
                return False
            left, right, top, bottom = map(int, extents.groups())
            x, y, width, height = desktop.geometry(window)
            return (x - left >= 0 and y - top >= 0 and x + width + right <= 1366
                    and y + height + bottom <= 768)
        desktop.wait_for(frame_fits, 10, what=f"the framed window inside the screen, now "
                                              f"{desktop.geometry(window)}")
        self.close(program, window)


def maximised(window):
    return "_NET_WM_STATE_MAXIMIZED_VERT" in desktop.property_text(window, "_NET_WM_STATE")


if __name__ == "__main__":
    unittest.main(verbosity=2)
