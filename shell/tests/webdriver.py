"""A minimal WebDriver client over plain HTTP (the W3C protocol, JSON over urllib), enough to drive
the program's window through WebKitWebDriver: sessions, finding and clicking elements, typing and
running a script."""

import json
import socket
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(AssertionError):
    pass


def element_id(reference):
    if ELEMENT not in reference:
        raise WebDriverError(f"not an element reference: {reference!r}")
    return reference[ELEMENT]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(base, method, path, body=None, timeout=60):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return json.load(response)["value"]
    except urllib.error.HTTPError as error:
        raise WebDriverError(f"{method} {path}: {error.code} {error.read()[:500]!r}") from None


def wait_for_driver(base, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        try:
            if call(base, "GET", "/status", timeout=2).get("ready") is not None:
                return
        except (OSError, WebDriverError):
            pass
        if time.monotonic() > deadline:
            raise WebDriverError("WebKitWebDriver did not answer")
        time.sleep(0.1)


class Session:
    """One WebDriver session: WebKitWebDriver starts `binary` with `args` and drives its window."""

    def __init__(self, base, binary, args):
        self.base = base
        capabilities = {"webkitgtk:browserOptions": {"binary": binary, "args": args}}
        value = call(base, "POST", "/session", {"capabilities": {"alwaysMatch": capabilities}},
                     timeout=90)
        self.path = "/session/" + value["sessionId"]

    def _call(self, method, path, body=None):
        return call(self.base, method, self.path + path, body)

    def close(self):
        """Ends the session; the driver ends the program with it. The program's window does not
        close on the driver's request (its own close comes from the user), which the driver
        reports as "no such window" before it ends the program all the same."""
        try:
            self._call("DELETE", "")
        except WebDriverError as error:
            if "no such window" not in str(error):
                raise

    def find(self, selector, timeout=30):
        """The first element matching a CSS selector, waiting for one to appear."""
        deadline = time.monotonic() + timeout
        while True:
            found = self._call("POST", "/elements", {"using": "css selector", "value": selector})
            if found:
                return element_id(found[0])
            if time.monotonic() > deadline:
                raise WebDriverError(f"no element matches {selector!r}")
            time.sleep(0.2)

    def find_with_text(self, selector, text, timeout=30):
        """The first element matching `selector` whose text contains `text`."""
        script = ("return [...document.querySelectorAll(arguments[0])]"
                  ".find(e => e.textContent.includes(arguments[1])) || null")
        deadline = time.monotonic() + timeout
        while True:
            found = self.execute(script, selector, text)
            if found:
                return element_id(found)
            if time.monotonic() > deadline:
                raise WebDriverError(f"no {selector!r} with the text {text!r}")
            time.sleep(0.2)

    def click(self, element, timeout=10):
        """Clicks an element once it is the one under its centre and has stopped moving (a menu
        that is still opening would take the click elsewhere)."""
        self.wait_until(
            "const e = arguments[0], box = e.getBoundingClientRect();"
            "const previous = e.dataset.lastBox, now = JSON.stringify(box);"
            "e.dataset.lastBox = now;"
            "const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);"
            "return previous === now && box.width > 0 && e.contains(hit);",
            {ELEMENT: element}, timeout=timeout, what="the element to be ready for a click")
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self._call("POST", f"/element/{element}/click", {})
            except WebDriverError as error:
                if "element not interactable" not in str(error) or time.monotonic() > deadline:
                    raise
            time.sleep(0.2)

    def type(self, element, text):
        self._call("POST", f"/element/{element}/value", {"text": text})

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def wait_until(self, script, *args, timeout=30, what="the page"):
        """Waits until a script returns a true value, and returns it."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.execute(script, *args)
            if value:
                return value
            if time.monotonic() > deadline:
                raise WebDriverError(f"timed out waiting for {what}")
            time.sleep(0.2)
