"""The developer menu of debug mode: Control+D docks the web inspector at the right of the page and
widens the window to 2236, again closes it and gives back 1536, and a third time opens it again.
Without debug mode there is no menu and Control+D does nothing. Run under xvfb-run with a 2560x1440
screen."""

import os
import tempfile
import unittest

import desktop

PROGRAM = os.environ["TESSIVANE_PROGRAM"]
WIDTH, HEIGHT, INSPECTOR = 1536, 960, 700


class DeveloperMenuTest(desktop.TestCase):
    def start(self, *switches):
        site = tempfile.TemporaryDirectory(prefix="tessivane-site-")
        self.addCleanup(site.cleanup)
        desktop.write_fixture_site(site.name)
        program = desktop.Program([PROGRAM, *switches], cwd=site.name)
        self.addCleanup(program.kill)
        window = desktop.find_window(program.pid)
        desktop.wait_for(lambda: "loaded.txt" in program.stdout(), 60, what="the page's load")
        return program, window

    def test_debug_item_walks_the_inspector_open_closed_open(self):
        program, window = self.start("-d")
        x, y, _, _ = desktop.geometry(window)
        # The menu bar sits at the top inside the window's height, above the page.
        self.assertFalse(desktop.close_colour(desktop.pixel(desktop.screen(), x + 200, y + 4),
                                              desktop.PAGE_COLOUR))
        for width in [WIDTH + INSPECTOR, WIDTH, WIDTH + INSPECTOR]:
            desktop.press_keys(window, "ctrl+d")
            desktop.wait_geometry(window, lambda g, w=width: (g[2], g[3]) == (w, HEIGHT), timeout=30)
            # The page keeps its width; the inspector, when open, fills the added 700 pixels.
            desktop.wait_for_colour(x + WIDTH - 20, y + HEIGHT // 2, desktop.PAGE_COLOUR)
            if width > WIDTH:
                desktop.wait_for(lambda: inspector_showing(x + WIDTH + 200, y + HEIGHT // 2), 45,
                                 what="the docked inspector")
        self.assertFalse(any(" level=error" in line for line in program.log_lines()),
                         program.stderr())
        # Closing with the inspector docked: the inspector goes first, then the window.
        program.note_helpers()
        desktop.send_delete_request(window)
        self.assertEqual(program.wait(), 0, program.stderr())
        self.assertTrue(program.has_line("debug", "Closing..."))
        self.assertEqual([pid for pid in program.helpers_seen if desktop.alive(pid)], [])

    def test_without_debug_mode_control_d_does_nothing(self):
        program, window = self.start("-l")
        desktop.press_keys(window, "ctrl+d")
        desktop.press_keys(window, "ctrl+d")
        desktop.wait_for_colour(*centre(window), desktop.PAGE_COLOUR)
        self.assertEqual(desktop.geometry(window)[2:], (WIDTH, HEIGHT))
        self.assertTrue(program.running())


def inspector_showing(x, y):
    colour = desktop.pixel(desktop.screen(), x, y)
    return not desktop.close_colour(colour, desktop.PAGE_COLOUR) and not desktop.close_colour(
        colour, desktop.BACKGROUND) and colour != (0, 0, 0)


def centre(window):
    x, y, width, height = desktop.geometry(window)
    return x + width // 2, y + height // 2


if __name__ == "__main__":
    unittest.main(verbosity=2)
