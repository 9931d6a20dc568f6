"""The page channel in the real window, driven through WebKitWebDriver: the page's own top frame
gets its requests answered, and no frame placed inside the page reaches the channel, whatever its
kind: another origin, data:, blob: (the page's own origin) or a sandboxed srcdoc. Each frame would
try its own script message handlers and the top frame's relay, and report what it found; the page's
content policy refuses the first three outright and the inline script of the fourth, so none may
report or be answered."""

import http.server
import os
import tempfile
import threading

import desktop
import webdriver

PROGRAM = os.environ["TESSIVANE_PROGRAM"]

# Runs inside each frame: any handler of its own answering, or a reply of the relay to the request
# it posts to the top frame (the top frame watches for that), is a way in.
PROBE = """
const kind = %s;
const report = (found) => parent.postMessage(JSON.stringify({ probe: kind, ...found }), '*');
const request = JSON.stringify({ kind: 'devices.list' });
top.postMessage(JSON.stringify({ channel: 'tessivane', request: 'frame-' + kind, text: request }), '*');
const handlers = window.webkit?.messageHandlers;
const own = handlers && (handlers.tessivane || handlers.tessivaneDevices);
if (!own) report({ handler: false });
else Promise.resolve(own.postMessage(request)).then(
  (reply) => report({ handler: true, answered: JSON.stringify(reply) }),
  (error) => report({ handler: true, refused: String(error) }));
"""

# Runs in the page: places the frames and gathers their reports and any reply meant for them.
PLACE_FRAMES = """
const [probe, otherOrigin] = arguments;
window.frameReports = {};
window.repliesToFrames = [];
window.refusedFrames = [];
document.addEventListener('securitypolicyviolation', (event) => {
  if (event.effectiveDirective === 'frame-src') window.refusedFrames.push(event.blockedURI);
});
addEventListener('message', (event) => {
  if (typeof event.data !== 'string') return;
  const message = JSON.parse(event.data);
  if (message.probe) window.frameReports[message.probe] = message;
  if (String(message.reply).startsWith('frame-')) window.repliesToFrames.push(message);
});
const script = (kind) => '<script>' + probe.replace('%s', JSON.stringify(kind)) + '<\\/script>';
const frame = (attributes) => document.body.append(Object.assign(document.createElement('iframe'), attributes));
frame({ src: otherOrigin });
frame({ src: 'data:text/html,' + encodeURIComponent(script('data')) });
frame({ src: URL.createObjectURL(new Blob([script('blob')], { type: 'text/html' })) });
frame({ sandbox: 'allow-scripts', srcdoc: script('srcdoc') });
"""

# The page's own request through the relay, as page/src/desktop does it.
ASK_FROM_TOP = """
window.topReply = null;
addEventListener('message', (event) => {
  const message = typeof event.data === 'string' && JSON.parse(event.data);
  if (message && message.reply === 'top') window.topReply = message;
});
postMessage(JSON.stringify({ channel: 'tessivane', request: 'top', text: JSON.stringify({ kind: 'devices.list' }) }), location.origin);
"""


class OtherOrigin(http.server.ThreadingHTTPServer):
    """A page of another origin that runs the probe."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), OtherOriginHandler)
        self.url = "http://127.0.0.1:%d/frame.html" % self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


class OtherOriginHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ("<!doctype html><script>" + PROBE % '"other-origin"' + "</script>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class PageChannelTest(desktop.TestCase):
    def setUp(self):
        super().setUp()
        folder = tempfile.TemporaryDirectory(prefix="tessivane-channel-")
        self.addCleanup(folder.cleanup)
        env = dict(desktop.unreachable_bus_environment(), XDG_CONFIG_HOME=folder.name + "/config",
                   XDG_DATA_HOME=folder.name + "/data", XDG_CACHE_HOME=folder.name + "/cache")
        self.other = OtherOrigin()
        self.addCleanup(self.other.server_close)
        self.addCleanup(self.other.shutdown)
        port = webdriver.free_port()
        self.driver = desktop.Program(["WebKitWebDriver", f"--port={port}"], env=env)
        self.addCleanup(self.driver.kill)
        base = f"http://127.0.0.1:{port}"
        webdriver.wait_for_driver(base)
        self.page = webdriver.Session(base, PROGRAM, ["--automation"])
        self.addCleanup(self.page.close)
        self.page.find(".settings-form")

    def test_only_the_pages_top_frame_is_answered(self):
        self.page.execute(ASK_FROM_TOP)
        top = self.page.wait_until("return window.topReply", what="the reply to the top frame")
        self.assertEqual(top.get("value"), {"devices": []}, top)

        self.page.execute(PLACE_FRAMES, PROBE, self.other.url)
        refused = self.page.wait_until(
            "return window.refusedFrames.length === 3 && window.refusedFrames",
            what="the content policy refusing the other origin's, the data: and the blob: frame")
        self.assertEqual(sorted(address.split(":")[0] for address in refused),
                         ["blob", "data", "http"], refused)
        # A frame's report or the relay's reply would reach the top frame within moments.
        self.page.execute("return new Promise((resolve) => setTimeout(resolve, 1000))")
        self.assertEqual(self.page.execute("return window.frameReports"), {})
        self.assertEqual(self.page.execute("return window.repliesToFrames"), [])


if __name__ == "__main__":
    import unittest
    unittest.main(verbosity=2)
