"""Captures in the real window, driven through WebKitWebDriver against the demo device: every
message the page counts is in the capture file, byte for byte, and no secret is; a flood the page
falls behind on still reaches the capture whole and in order; a program killed
mid-stream leaves a capture that passes SQLite's integrity check, is listed after a restart as
closed, opens for replay with its messages, and answers the filter and the inspector from the file.
Run under xvfb-run."""

import contextlib
import glob
import os
import re
import signal
import sqlite3
import time

import desktop
import webdriver

PROGRAM = os.environ["TESSIVANE_PROGRAM"]
TOKEN = "tok-7c1e55d0-capture-secret"

# Script helpers: the counter line's figures, and the bodies of the log's messages ("[time] body"),
# without the link's events between them.
HELPERS = r"""
const counters = (root = document) => {
  const header = root.querySelector('.data-window .el-card__header')?.textContent ?? '';
  const figure = (label) => Number(new RegExp(label + '\\s*(\\d+)\\s*条').exec(header)?.[1] ?? -1);
  return { received: figure('已接收'), dropped: Math.max(0, figure('已丢弃')), saved: figure('已保存'),
           unsaved: header.includes('未保存') };
};
const bodies = () => [...document.querySelectorAll('.log-container > div:not(.link-event)')]
  .map((entry) => entry.textContent.slice(entry.textContent.indexOf('] ') + 2));
"""


def script(body):
    return HELPERS + body


# The device tab on show (the others are hidden, not removed).
SHOWN_TAB = '.device-tab:not([style*="none"])'


class CapturesWindowTest(desktop.TestCase):
    time_limit = 400

    def setUp(self):
        super().setUp()
        root, self.env = desktop.private_environment(self, "tessivane-captures-")
        self.captures = os.path.join(root, "data", "tessivane", "captures")

        self.demo = desktop.DemoDevice(self, self.env, TOKEN, rate=200)
        self.uuid = self.demo.uuid
        self.driver, self.base = desktop.start_web_driver(self, self.env)

    def start_program(self):
        page = webdriver.Session(self.base, PROGRAM, ["--automation"])
        self.driver.note_helpers()
        page.find(".settings-form")
        return page

    def connect(self, page, at_least):
        self.demo.connect(page)
        page.wait_until(script(f"return counters().received >= {at_least}"), timeout=60,
                        what="messages to arrive")

    # 断开: the button offers 连接 at once, and the connection ends once the broker's receipt came
    # (its 已断开 in the log); only then are the counter line's figures its last.
    def disconnect(self, page, within=""):
        page.click(page.find_with_text(f"{within} .settings-form button".strip(), "断开"))
        page.find_with_text(f"{within} .settings-form button".strip(), "连接")
        page.wait_until(f"""return [...document.querySelectorAll('{within} .log-container .link-event'.trim())]
                              .some((line) => line.textContent.includes('── 已断开 ──'))""",
                        timeout=30, what="the connection's end")

    def capture_file(self):
        files = sorted(glob.glob(os.path.join(self.captures, "*.sqlite")), key=os.path.getmtime)
        self.assertTrue(files, "no capture file in " + self.captures)
        return files[-1]

    def assert_no_secret(self):
        for path in glob.glob(os.path.join(self.captures, "*")):
            with open(path, "rb") as file:
                self.assertNotIn(TOKEN.encode(), file.read(), path)

    def test_every_message_counted_is_in_the_capture_byte_for_byte_and_no_secret(self):
        page = self.start_program()
        self.connect(page, at_least=400)
        self.disconnect(page)
        received = page.wait_until(
            script("const c = counters(); return c.saved === c.received && c.received"),
            timeout=30, what="every message saved")
        # The log fills in its older entries once the stream has stopped.
        shown = page.wait_until(script("const b = bodies(); return b.length === 200 && b"),
                                what="the log's 200 entries")

        database = sqlite3.connect(self.capture_file())
        desktop.wait_for(lambda: database.execute("select ended_at from capture").fetchone()[0], 20,
                         what="the capture to be closed")
        self.assertEqual(database.execute("select count(*), min(seq), max(seq) from messages").fetchone(),
                         (received, 1, received))
        stored = [body.decode("utf-8") for (body,) in database.execute(
            "select body from messages order by seq desc limit ?", (len(shown),))][::-1]
        self.assertEqual(stored, shown)
        platform, device_uuid, topic = database.execute(
            "select platform, device_uuid, topic from capture").fetchone()
        self.assertEqual((platform, device_uuid), ("kelmira", self.uuid))
        self.assertIn(self.uuid, topic)
        database.close()
        self.assert_no_secret()
        page.close()

    def test_two_tabs_connected_at_once_each_save_every_message_in_a_capture_of_their_own(self):
        page = self.start_program()
        shown = script(f"const tab = document.querySelector('{SHOWN_TAB}'); return counters(tab);")
        self.connect(page, at_least=100)
        page.click(page.find(".tab-add"))
        page.wait_until("return document.querySelectorAll('.device-tab').length === 2")
        self.demo.connect(page, within=SHOWN_TAB)
        page.wait_until(shown.replace("return counters(tab);", "return counters(tab).received >= 100"),
                        timeout=60, what="the second tab's messages")

        # The first tab kept saving while the second one connected and saved beside it.
        page.click(page.find(".tab-head"))
        first = page.wait_until(shown.replace("return counters(tab);",
                                              "const c = counters(tab); return c.saved > 0 && c"),
                                what="the first tab's counter line")
        page.wait_until(shown.replace("return counters(tab);",
                                      f"const c = counters(tab); return !c.unsaved && c.saved > {first['received']}"),
                        timeout=30, what="the first tab to go on saving")

        def show_tab(index):
            page.click(webdriver.element_id(
                page.execute("return document.querySelectorAll('.tab-head')[arguments[0]]", index)))

        for index in (1, None):  # the first tab (on show), then the second
            self.disconnect(page, within=SHOWN_TAB)
            if index:
                show_tab(index)

        files = glob.glob(os.path.join(self.captures, "*.sqlite"))
        self.assertEqual(len(files), 2, files)
        counts = []
        for path in files:
            database = sqlite3.connect(path)
            desktop.wait_for(lambda: database.execute("select ended_at from capture").fetchone()[0], 20,
                             what="the capture to be closed")
            count, first_seq, last_seq = database.execute(
                "select count(*), min(seq), max(seq) from messages").fetchone()
            self.assertEqual((first_seq, last_seq), (1, count))
            counts.append(count)
            database.close()

        # Both captures are closed, so the counter lines hold their last figures once a refresh
        # (four a second) has shown them: read each tab's after that.
        received = []
        for index in (0, 1):
            show_tab(index)
            time.sleep(1)
            received.append(page.wait_until(
                shown.replace("return counters(tab);",
                              "const c = counters(tab); return !c.unsaved && c.saved === c.received && c.received"),
                timeout=30, what="every message saved"))
        self.assertEqual(sorted(counts), sorted(received))
        page.close()

    def test_a_flood_the_page_falls_behind_on_is_saved_whole_in_arrival_order(self):
        self.demo.stop()
        self.demo = desktop.DemoDevice(self, self.env, TOKEN, rate=2500)
        page = self.start_program()
        self.connect(page, at_least=100)
        # The page's main thread busy for 8 s: the broker worker meanwhile gets far more than the
        # page may fall behind by.
        page.execute("const end = Date.now() + 8000; while (Date.now() < end); return true")
        page.wait_until(script("return counters().dropped"), what="messages dropped from the view")
        self.disconnect(page)
        received, dropped = page.wait_until(
            script("const c = counters(); return c.saved === c.received + c.dropped && [c.received, c.dropped]"),
            timeout=60, what="every message saved, those dropped from the view too")
        self.assertGreater(dropped, 0)

        database = sqlite3.connect(self.capture_file())
        desktop.wait_for(lambda: database.execute("select ended_at from capture").fetchone()[0], 20,
                         what="the capture to be closed")
        self.assertEqual(database.execute("select count(*), max(seq) from messages").fetchone(),
                         (received + dropped, received + dropped))
        # The demo numbers each connection's readings from 1: in seq order they only go up, until a
        # reconnection starts again from 1 (a slow reader may miss some at the demo, never get them
        # out of order or twice).
        counters = [int(re.search(rb'"counter":(\d+)', body).group(1))
                    for (body,) in database.execute("select body from messages order by seq")]
        backwards = [(seq, before, after) for seq, (before, after)
                     in enumerate(zip(counters, counters[1:]), start=2) if after <= before and after != 1]
        self.assertEqual(backwards, [])
        database.close()
        page.close()

    def test_a_capture_killed_mid_stream_is_listed_opened_filtered_and_inspected(self):
        page = self.start_program()
        self.connect(page, at_least=300)
        program = [pid for pid in desktop.children_of(self.driver.pid)]
        for pid in program:
            os.kill(pid, signal.SIGKILL)
        desktop.wait_for(lambda: not any(desktop.alive(pid) for pid in program), 20,
                         what="the program to die")
        with contextlib.suppress(webdriver.WebDriverError, OSError):
            page.close()  # the session of a program that is gone

        path = self.capture_file()
        database = sqlite3.connect(path)
        self.assertEqual(database.execute("pragma integrity_check").fetchone()[0], "ok")
        kept = database.execute("select count(*) from messages").fetchone()[0]
        self.assertGreater(kept, 0)
        database.close()
        self.assert_no_secret()

        # The next start closes it; the list shows it, no longer being written.
        page = self.start_program()
        page.click(page.find_with_text("button", "会话记录"))
        row = page.find_with_text(".captures-list .el-table__body tr", self.uuid)
        row_text = page.execute("return arguments[0].textContent", {webdriver.ELEMENT: row})
        self.assertNotIn("记录中", row_text)
        self.assertIn(str(kept), row_text)
        page.click(page.find_with_text(".captures-list .capture-open", "打开"))
        page.find_with_text(".data-window-title", "回放：")
        bodies = page.wait_until(script(f"const b = bodies(); return b.length === Math.min(200, {kept}) && b"),
                                 what="the newest messages")
        self.assertIn('"counter":', bodies[-1])

        # The filter reads the whole capture: the first messages come back from the file.
        page.type(page.find(".filter-input input"), '/"counter":[1-3],/')
        matched = page.wait_until(script("const b = bodies(); return b.length === 3 && b"),
                                  what="the filter's matches")
        self.assertEqual([re.search(r'"counter":(\d+)', body).group(1) for body in matched], ["1", "2", "3"])

        # The inspector shows a message read back from the file.
        page.click(page.find(".log-container > div:not(.link-event)"))
        page.find_with_text(".inspector-pane", '"counter"')
        page.close()
