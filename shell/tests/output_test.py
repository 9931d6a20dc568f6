"""The program with outputs nobody reads: standard error a pipe whose reader has gone (from the
start, or while it runs) and standard output a pipe that is never read. In each case the page
loads, requests are answered, and SIGTERM ends the program within two seconds with status 0.
Run under xvfb-run."""

import contextlib
import os
import signal
import socket
import subprocess
import tempfile
import time

import desktop

PROGRAM = os.environ["TESSIVANE_PROGRAM"]
STOP_LIMIT = 2  # seconds from SIGTERM to the end


class OutputCase(desktop.TestCase):
    def setUp(self):
        super().setUp()
        self.site = tempfile.TemporaryDirectory(prefix="tessivane-site-")
        self.addCleanup(self.site.cleanup)
        desktop.write_fixture_site(self.site.name)

    def start(self, stdout, stderr):
        """The program in local mode on the fixture page, with the given descriptors."""
        process = subprocess.Popen([PROGRAM, "-l"], cwd=self.site.name,
                                   env=desktop.unreachable_bus_environment(),
                                   stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                   start_new_session=True)
        self.addCleanup(end_group, process)
        return process

    def assert_stops_on_sigterm(self, process):
        process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(timeout=STOP_LIMIT)
        except subprocess.TimeoutExpired:
            self.fail(f"still running {STOP_LIMIT}s after SIGTERM")
        self.assertEqual(status, 0)


class BrokenErrorOutputTest(OutputCase):
    def start_with_error_pipe(self):
        """The program with standard error a pipe; returns it and the pipe's read end."""
        self.requests = open(os.path.join(self.site.name, "requests.log"), "wb")
        self.addCleanup(self.requests.close)
        read_end, write_end = os.pipe()
        try:
            return self.start(self.requests, write_end), read_end
        finally:
            os.close(write_end)

    def wait_page_loaded(self, process):
        def loaded():
            self.assertIsNone(process.poll(), "the program ended")
            with open(self.requests.name, errors="replace") as log:
                return "loaded.txt" in log.read()
        desktop.wait_for(loaded, 60, what="the page's load event in the request log")

    def test_closed_from_the_start(self):
        process, read_end = self.start_with_error_pipe()
        os.close(read_end)
        self.wait_page_loaded(process)
        self.assert_stops_on_sigterm(process)

    def test_closed_while_running(self):
        process, read_end = self.start_with_error_pipe()
        with os.fdopen(read_end, "rb", buffering=0) as errors:
            os.set_blocking(read_end, False)
            self.wait_page_loaded(process)
            with contextlib.suppress(BlockingIOError):
                errors.read()
        # The next lines have no reader: a signal that is logged, then the stop's own lines.
        process.send_signal(signal.SIGHUP)
        time.sleep(0.5)
        self.assertIsNone(process.poll())
        self.assert_stops_on_sigterm(process)


class UnreadRequestLogTest(OutputCase):
    REQUESTS = 2000

    def test_requests_are_answered_and_sigterm_ends_the_program(self):
        read_end, write_end = os.pipe()  # the read end stays open and is never read
        self.addCleanup(os.close, read_end)
        errors = open(os.path.join(self.site.name, "errors.log"), "wb")
        self.addCleanup(errors.close)
        process = self.start(write_end, errors)
        os.close(write_end)
        port = desktop.wait_for(lambda: listening_port(process.pid), 30,
                                what="the page server's port")
        answered = 0
        for sent in range(1, self.REQUESTS + 1):
            answered += get(port, "/resources/web/loaded.txt")
            if sent - answered >= 10:
                break
        self.assertEqual((answered, sent), (self.REQUESTS, self.REQUESTS))
        self.assert_stops_on_sigterm(process)


def listening_port(pid):
    """The port of the process's listening TCP socket, from /proc."""
    sockets = set()
    with contextlib.suppress(OSError):
        for fd in os.listdir(f"/proc/{pid}/fd"):
            with contextlib.suppress(OSError):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("socket:["):
                    sockets.add(target[8:-1])
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            local, state, inode = fields[1], fields[3], fields[9]
            if state == "0A" and inode in sockets:  # 0A: listening
                return int(local.split(":")[1], 16)
    return None


def get(port, path):
    """Whether a GET is answered with 200 within two seconds."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as connection:
            connection.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Connection: close\r\n\r\n".encode())
            reply = b""
            while chunk := connection.recv(4096):
                reply += chunk
            return reply.startswith(b"HTTP/1.1 200 ")
    except OSError:
        return False


def end_group(process):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(timeout=5)


if __name__ == "__main__":
    import unittest
    unittest.main(verbosity=2)
