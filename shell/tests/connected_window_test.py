"""The window while the page receives from the demo device, driven through WebKitWebDriver:
Control+Q asks before it drops the connection, and a window tiled to 960x600 still shows the log
and the inspector. Run under xvfb-run."""

import contextlib
import os

import desktop
import webdriver

PROGRAM = os.environ["TESSIVANE_PROGRAM"]
TOKEN = "tok-2f9a41c7-connected"

# Where the log and the inspector are, in the page's viewport, once both are laid out.
LAYOUT = """
const box = (selector) => {
  const found = document.querySelector(selector);
  if (!found) return null;
  const r = found.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};
const log = box('.log-container'), inspector = box('.message-inspector');
if (!log || !inspector || inspector.bottom <= inspector.top) return null;
return { log, inspector, width: innerWidth, height: innerHeight,
         pageWidth: document.documentElement.scrollWidth,
         folded: document.querySelector('.settings-header').textContent.includes('点击展开') };
"""


class ConnectedWindowTest(desktop.TestCase):
    time_limit = 300

    def setUp(self):
        super().setUp()
        # No session bus: a keyring's password prompt would take the keyboard from the window.
        _, self.env = desktop.private_environment(self, "tessivane-connected-")
        self.demo = desktop.DemoDevice(self, self.env, TOKEN, rate=20)
        self.driver, base = desktop.start_web_driver(self, self.env)
        self.page = webdriver.Session(base, PROGRAM, ["--automation"])
        self.addCleanup(self.close_page)
        self.driver.note_helpers()
        self.page.find(".settings-form")
        (self.program,) = desktop.children_of(self.driver.pid)
        self.window = desktop.find_window(self.program)

    def close_page(self):
        with contextlib.suppress(webdriver.WebDriverError, OSError):
            self.page.close()  # a program that has quit has no session left

    def connect(self):
        self.demo.connect(self.page)
        self.page.find_with_text(".connection-badge", "已连接", timeout=60)

    def questions(self):
        """The program's visible windows other than its main one: the question, while it shows."""
        found = desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(self.program),
                            check=False).stdout.split()
        return [int(window) for window in found if int(window) != self.window]

    def ask_to_quit(self):
        desktop.press_keys(self.window, "ctrl+q")
        (question,) = desktop.wait_for(self.questions, 20, what="the question")
        return question

    def test_control_q_asks_while_connected_and_quits_only_on_yes(self):
        self.connect()
        question = self.ask_to_quit()
        desktop.press_keys(question, "Escape")
        desktop.wait_for(lambda: not self.questions(), 20, what="the question to go")
        self.assertTrue(desktop.alive(self.program), "cancelling the question quit the program")
        self.page.find_with_text(".connection-badge", "已连接")

        question = self.ask_to_quit()
        desktop.press_keys(question, "alt+q")  # 退出(_Q)
        desktop.wait_for(lambda: not desktop.alive(self.program), 30, what="the program to end")

    def test_a_window_tiled_to_960_by_600_shows_the_log_and_the_inspector(self):
        desktop.run("xdotool", "windowsize", str(self.window), "960", "600")
        desktop.wait_geometry(self.window, lambda g: (g[2], g[3]) == (960, 600))
        self.connect()
        self.page.wait_until("return document.querySelectorAll('.log-entry').length >= 3", timeout=30,
                             what="messages in the log")
        # The log redraws its entries as messages come: an element found now may be gone at the click.
        self.page.execute("document.querySelector('.log-entry').click()")
        layout = self.page.wait_until(LAYOUT, what="the log and the inspector laid out")
        self.assertTrue(layout["folded"], "the settings card stayed open")
        self.assertLessEqual(layout["pageWidth"], layout["width"], "the page scrolls sideways")
        for name in ("log", "inspector"):
            box = layout[name]
            with self.subTest(part=name, box=box):
                self.assertGreaterEqual(box["left"], 0)
                self.assertGreaterEqual(box["top"], 0)
                self.assertLessEqual(box["right"], layout["width"])
                self.assertLessEqual(box["bottom"], layout["height"])
                self.assertGreaterEqual(box["right"] - box["left"], 400)
                self.assertGreaterEqual(box["bottom"] - box["top"], 120)
