"""Remembered devices in the real window, driven through WebKitWebDriver: a passed parameter test
remembers the device, with its secret in a real Secret Service (gnome-keyring-daemon, unlocked with
a throw-away password); after a restart the device fills the form, secret included; deleting it
removes the keyring entry too. The secret must show up nowhere else: not in the program's output,
not in its configuration folder. The tabs open on remembered devices come back after a restart,
not connected. Run under xvfb-run and dbus-run-session."""

import contextlib
import http.server
import json
import os
import signal
import subprocess
import threading
import urllib.parse

import desktop
import webdriver

PROGRAM = os.environ["TESSIVANE_PROGRAM"]
SCHEMA = "io.tessivane.Tessivane"
TOKEN = "tok-3f9a7c21-secret"
UUID = "5f0c8a2e-7d41-4b6e-9c3a-1e2d3f4a5b6c"
SECOND_UUID = "9b1d77e0-4c2a-4f7e-8d3b-2a6c5e4f3d21"
KELMIRA = "Kelmira边缘计算系统"


class FakeKelmira(http.server.ThreadingHTTPServer):
    """The Kelmira lookup: the right token and UUID get a broker address and topic."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), FakeKelmiraHandler)
        self.lookups = 0
        self.address = "http://127.0.0.1:%d" % self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


class FakeKelmiraHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        uuid = query.get("uuid")
        good = (url.path == "/api/kelmira/websocket" and query.get("token") == TOKEN
                and uuid in (UUID, SECOND_UUID))
        reply = {"code": 200, "data": {"websocket": "ws://127.0.0.1:9/stomp",
                                       "topic": "/topic/device." + uuid}} if good else \
                {"code": 401, "message": "bad token"}
        self.server.lookups += 1
        body = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def secret_lookup(env):
    return subprocess.run(["secret-tool", "lookup", "xdg:schema", SCHEMA, "platform", "kelmira",
                           "uuid", UUID], capture_output=True, text=True, env=env,
                          timeout=10).stdout


def end_process_group(process):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)
    process.wait(timeout=10)


def start_keyring(env):
    """gnome-keyring-daemon on this session bus, its files in the test's folder."""
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                               "--components=secrets"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)
    daemon.stdin.write(b"throw-away-test-password")
    daemon.stdin.close()

    def owned():
        answer = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.freedesktop.secrets"], capture_output=True, text=True, env=env)
        return "boolean true" in answer.stdout
    desktop.wait_for(owned, 15, what="the Secret Service on the bus")
    return daemon


class RememberedDeviceTest(desktop.TestCase):
    time_limit = 300

    def setUp(self):
        super().setUp()
        # The session bus of dbus-run-session; everything else private to this test.
        _, self.env = desktop.private_environment(self, "tessivane-devices-", session_bus=True)
        self.config = self.env["XDG_CONFIG_HOME"]

        keyring = start_keyring(self.env)
        self.addCleanup(end_process_group, keyring)
        self.api = FakeKelmira()
        self.addCleanup(self.api.server_close)
        self.addCleanup(self.api.shutdown)

        self.driver, self.base = desktop.start_web_driver(self, self.env)

    def start_program(self):
        session = webdriver.Session(self.base, PROGRAM, ["--automation"])
        self.driver.note_helpers()
        session.find(".settings-form")
        return session

    def end_program(self, page):
        program = desktop.children_of(self.driver.pid)
        page.close()
        desktop.wait_for(lambda: not any(desktop.alive(pid) for pid in program), 20,
                         what="the program to end with the session")

    def test_a_device_is_remembered_filled_in_after_a_restart_and_deleted(self):
        # First run: a passed parameter test remembers the device.
        page = self.start_program()
        page.click(page.find_with_text(".el-radio", KELMIRA))
        page.type(page.find('input[placeholder^="请输入Kelmira访问地址"]'), self.api.address)
        page.type(page.find('input[placeholder="请输入用户验证令牌 (Token)"]'), TOKEN)
        page.type(page.find('input[placeholder="请输入目标设备UUID"]'), UUID)
        page.click(page.find(".test-button"))
        page.find_with_text(".el-message", "参数测试通过")
        desktop.wait_for(lambda: secret_lookup(self.env) == TOKEN, 20,
                         what="the token in the keyring")
        page.find_with_text(".device-options .el-select-dropdown__item", "5f0c8a2e Kelmira")
        self.end_program(page)

        # Second run: the device fills the form, the token read back from the keyring.
        page = self.start_program()
        page.click(page.find(".device-select .el-select__wrapper"))
        page.click(page.find_with_text(".device-options .el-select-dropdown__item",
                                       "5f0c8a2e Kelmira"))
        filled = page.wait_until(
            "const value = (p) => document.querySelector(`input[placeholder^='${p}']`)?.value;"
            "const token = value('请输入用户验证令牌');"
            "return token ? {platform: document.querySelector('.el-radio.is-checked').textContent,"
            " address: value('请输入Kelmira访问地址'), token, uuid: value('请输入目标设备UUID')} : null",
            what="the form filled from the chosen device")
        self.assertEqual(filled, {"platform": KELMIRA, "address": self.api.address,
                                  "token": TOKEN, "uuid": UUID})
        self.assertEqual(self.api.lookups, 1, "choosing a device must not run a lookup")

        # Deleting it, once confirmed, removes the entry and its keyring secret.
        page.click(page.find(".device-select .el-select__wrapper"))
        page.click(page.find(".device-options .remove-device"))
        page.click(page.find_with_text(".el-message-box__btns .el-button", "删除"))
        desktop.wait_for(lambda: secret_lookup(self.env) == "", 20,
                         what="the keyring entry to go")
        page.wait_until("return !document.querySelector('.device-options .el-select-dropdown__item')",
                        what="the emptied device list")
        with open(os.path.join(self.config, "tessivane", "devices.json")) as f:
            self.assertEqual(json.load(f)["devices"], [])
        self.end_program(page)

        # The token is nowhere but where the user typed it: not in any output, not on disk.
        for name, text in [("stdout", self.driver.stdout()), ("stderr", self.driver.stderr())]:
            self.assertNotIn(TOKEN, text, f"the token is in the program's {name}")
        self.assertIn("Starting...", self.driver.stderr())  # the program's log did reach it
        for folder, _, files in os.walk(self.config):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(TOKEN.encode(), f.read(), name)

    def test_tabs_of_remembered_devices_come_back_after_a_restart_not_connected(self):
        # First run: a device remembered in the first tab, another in a second tab whose settings
        # card is then folded.
        page = self.start_program()
        self.remember_in_tab(page, 1, UUID)
        page.click(page.find(".tab-add"))
        self.remember_in_tab(page, 2, SECOND_UUID)
        page.click(page.find(tab_part(2, ".settings-header")))
        tabs_file = os.path.join(self.config, "tessivane", "tabs.json")

        def kept_tabs():
            with contextlib.suppress(OSError, ValueError):
                with open(tabs_file) as f:
                    kept = json.load(f)
                return kept if [t["folded"] for t in kept["tabs"]] == [False, True] else None
        kept = desktop.wait_for(kept_tabs, 20, what="both tabs in " + tabs_file)
        self.assertEqual([tab["device"]["uuid"] for tab in kept["tabs"]], [UUID, SECOND_UUID])
        self.assertEqual(kept["selected"], 1)
        self.end_program(page)
        lookups = self.api.lookups

        # Second run: both tabs, in order, each filled with its device (the token from the
        # keyring), the second selected with its card folded, and neither connected.
        page = self.start_program()
        shown = page.wait_until(
            "const tabs = [...document.querySelectorAll('.tab-panes > .device-tab')];"
            "const uuids = tabs.map((t) => t.querySelector(\"input[placeholder='请输入目标设备UUID']\")?.value);"
            "const tokens = tabs.map((t) => t.querySelector(\"input[placeholder^='请输入用户验证令牌']\")?.value);"
            "if (tabs.length !== 2 || tokens.some((t) => !t)) return null;"
            "return {uuids, tokens,"
            " labels: [...document.querySelectorAll('.tab-label')].map((l) => l.textContent),"
            " selected: document.querySelector('.tab-head.is-selected .tab-label').textContent,"
            " dots: [...document.querySelectorAll('.tab-dot')].map((d) => d.className),"
            " header: document.querySelector('.tab-panes > .device-tab:nth-child(2) .settings-header')"
            "   .textContent}",
            what="two tabs filled from their remembered devices")
        self.assertEqual(shown["uuids"], [UUID, SECOND_UUID])
        self.assertEqual(shown["tokens"], [TOKEN, TOKEN])
        self.assertEqual(shown["labels"], ["5f0c8a2e Kelmira", "9b1d77e0 Kelmira"])
        self.assertEqual(shown["selected"], "9b1d77e0 Kelmira")
        self.assertEqual(shown["dots"], ["tab-dot is-idle", "tab-dot is-idle"])
        self.assertIn("9b1d77e0 Kelmira · " + KELMIRA, shown["header"])
        self.assertEqual(self.api.lookups, lookups, "a tab that comes back must not connect")
        self.end_program(page)

    def remember_in_tab(self, page, tab, uuid):
        """Fills the tab's form for the fake Kelmira and runs a passed parameter test."""
        page.click(page.find_with_text(tab_part(tab, ".el-radio"), KELMIRA))
        page.type(page.find(tab_part(tab, 'input[placeholder^="请输入Kelmira访问地址"]')),
                  self.api.address)
        page.type(page.find(tab_part(tab, 'input[placeholder="请输入用户验证令牌 (Token)"]')), TOKEN)
        page.type(page.find(tab_part(tab, 'input[placeholder="请输入目标设备UUID"]')), uuid)
        page.click(page.find(tab_part(tab, ".test-button")))
        page.find_with_text(".device-options .el-select-dropdown__item", uuid[:8] + " Kelmira")


def tab_part(tab, selector):
    """`selector` inside the tab at position `tab` (from 1) of the page."""
    return f".tab-panes > .device-tab:nth-child({tab}) {selector}"


class AutomationSwitchTest(desktop.TestCase):
    def test_without_the_driver_the_switch_is_unknown_and_the_usage_unchanged(self):
        env = desktop.unreachable_bus_environment()
        env.pop("WEBKIT_INSPECTOR_SERVER", None)
        result = desktop.run(PROGRAM, "--automation", check=False, env=env)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr,
                         "flag provided but not defined: -automation\n"
                         f"Usage of {PROGRAM}:\n"
                         "  -d\tenable debug mode\n"
                         "  -l\tload from local resource\n")
