"""Captures in the real window, driven through WebKitWebDriver: the page's captures requests reach
the program's capture service through the page channel, which writes the SQLite file in the data
folder (0700 folder, 0600 file), bytes exactly as handed over. A program killed with SIGKILL while
a capture is open finds it at the next start, closes it at its last message, and reads it back.
Run under xvfb-run."""

import base64
import os
import sqlite3
import stat

import desktop
import webdriver

PROGRAM = os.environ["TESSIVANE_PROGRAM"]

# Posts one request through the program's relay, as the page's desktop module does; the reply (or
# the refusal) is the script's result.
ASK = """
const [kind, fields, done] = arguments;
const id = 1e9 + Math.floor(Math.random() * 1e9);
window.addEventListener('message', function listen(event) {
  let message;
  try { message = JSON.parse(event.data); } catch { return; }
  if (message?.reply !== id) return;
  window.removeEventListener('message', listen);
  done('error' in message ? {refused: message.error} : {reply: message.value});
});
const text = JSON.stringify({kind, ...fields});
window.postMessage(JSON.stringify({channel: 'tessivane', request: id, text}), location.origin);
"""

class CapturesWindowTest(desktop.TestCase):
    time_limit = 300

    def setUp(self):
        super().setUp()
        root, self.env = desktop.private_environment(self, "tessivane-captures-")
        self.captures = os.path.join(root, "data", "tessivane", "captures")
        self.start_driver()

    def start_driver(self):
        self.driver, self.base = desktop.start_web_driver(self, self.env)

    def start_program(self):
        session = webdriver.Session(self.base, PROGRAM, ["--automation"])
        self.driver.note_helpers()
        session.find(".settings-form")
        return session

    def ask(self, page, kind, fields):
        answer = page._call("POST", "/execute/async", {"script": ASK, "args": [kind, fields]})
        self.assertNotIn("refused", answer, f"{kind}: {answer}")
        return answer["reply"]

    def test_the_page_records_a_capture_that_outlives_a_killed_program(self):
        page = self.start_program()
        capture = self.ask(page, "captures.start", {
            "platform": "kelmira", "account": "http://127.0.0.1:9", "deviceUuid": "uuid-1",
            "deviceName": "Boiler", "brokerUrl": "ws://127.0.0.1:9/stomp", "topic": "/topic/d",
            "startedAt": 1000})["capture"]
        binary = bytes([0xFF, 0x00, 0x61])
        messages = [
            {"receivedAt": 1000 + i, "destination": "/topic/d", "messageId": f"m{i}",
             "headers": [["destination", "/topic/d"], ["x:colon", "a\\b"]],
             "body": '{"n":%d}\u0000温度' % i}
            for i in range(300)]
        messages.append({"receivedAt": 5000, "bodyBase64": base64.b64encode(binary).decode()})
        for start in range(0, len(messages), 100):
            saved = self.ask(page, "captures.append",
                             {"capture": capture, "messages": messages[start:start + 100]})
        self.assertEqual(saved["saved"], 301)
        listed = self.ask(page, "captures.list", {})["captures"]
        self.assertEqual([(c["capture"], c["recording"]) for c in listed], [(capture, True)])

        # Killed while the capture is open: SIGKILL to the driver's process group, the program in it.
        program = desktop.children_of(self.driver.pid)
        self.driver.kill()
        desktop.wait_for(lambda: not any(desktop.alive(pid) for pid in program), 20,
                         what="the killed program to go")
        self.start_driver()
        file = os.path.join(self.captures, capture + ".sqlite")
        self.assertEqual(stat.S_IMODE(os.stat(self.captures).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(file).st_mode), 0o600)

        page = self.start_program()
        desktop.wait_for(lambda: self.ask(page, "captures.list", {})["captures"][0]["endedAt"],
                         20, what="the capture left open to be closed")
        row = self.ask(page, "captures.info", {"capture": capture})
        self.assertEqual((row["count"], row["endedAt"], row["recording"]), (301, 5000, False))
        newest = self.ask(page, "captures.read", {"capture": capture, "limit": 2, "newest": True})
        self.assertEqual(newest["messages"][0]["body"], '{"n":299}\u0000温度')
        self.assertEqual(base64.b64decode(newest["messages"][1]["bodyBase64"]), binary)
        page.close()

        with sqlite3.connect(file) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone(), ("ok",))
            bodies = [body for (body,) in db.execute("SELECT body FROM messages ORDER BY seq")]
        self.assertEqual(bodies[:300], [m["body"].encode() for m in messages[:300]])
        self.assertEqual(bodies[300], binary)
