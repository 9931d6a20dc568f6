"""The window while the page receives from the demo device, driven through WebKitWebDriver:
Control+Q asks before it drops the connection. Run under xvfb-run."""

import contextlib
import os

import desktop
import webdriver

PROGRAM = os.environ["TESSIVANE_PROGRAM"]
TOKEN = "tok-2f9a41c7-connected"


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
