#!/usr/bin/env python3
"""Hostile-client figures for the page server, the demo device and the device store; bench/abuse.sh
runs it.

Each case starts the program it measures, applies one kind of abuse over loopback and prints one
line: what the process costs under it (threads, resident memory, CPU seconds) and how much of the
legitimate work was still done (answered/expected)."""

import base64
import json
import os
import queue
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
PAGE_SERVER = os.path.join(BUILD, "web", "tessivane-page-server")
DEMO = os.path.join(BUILD, "demo", "tessivane-demo")
ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "web", "assets")


def proc_figures(pid):
    """Threads, resident memory in MB and CPU seconds used so far by a process."""
    threads = rss_kb = 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss_kb = int(line.split()[1])
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return threads, rss_kb / 1024, cpu


def figures_text(pid, cpu_before=0.0):
    threads, rss, cpu = proc_figures(pid)
    return f"threads {threads}, RSS {rss:.1f} MB, CPU {cpu - cpu_before:.2f} s"


def start_page_server(stdout=subprocess.PIPE, prefix=()):
    server = subprocess.Popen([*prefix, PAGE_SERVER], stdout=stdout, stderr=subprocess.DEVNULL)
    address = server.stdout.readline().decode().strip() if stdout == subprocess.PIPE else None
    return server, address


def host_port(address):
    host_and_port = address.split("//", 1)[1].split("/", 1)[0]
    host, port = host_and_port.rsplit(":", 1)
    return host, int(port)


def stop(process, limit=5.0):
    """Sends SIGTERM; returns the seconds it took to end, or None when it had to be killed."""
    started = time.monotonic()
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(limit)
        return time.monotonic() - started
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def http_get(host, port, path="/resources/web/", extra="", timeout=2.0):
    """One request on a fresh connection; the status, or None when no answer came in time."""
    try:
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\n{extra}Connection: close\r\n\r\n".encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            return int(data[9:12]) if data.startswith(b"HTTP/") else None
    except OSError:
        return None


def exited_text(seconds):
    return "killed after 5 s" if seconds is None else f"{seconds:.2f} s"


def stalled_request_log(requests=2000):
    """Standard output a pipe that nobody reads after the first line."""
    server, address = start_page_server()
    host, port = host_port(address)
    with ThreadPoolExecutor(100) as pool:
        answered = sum(1 for status in pool.map(lambda _: http_get(host, port, timeout=1.0), range(requests))
                       if status == 200)
    figures = figures_text(server.pid)
    took = stop(server)
    print(f"stalled request log: answered {answered}/{requests}, {figures}, SIGTERM to exit {exited_text(took)}")


def open_idle(host, port, count):
    sockets = []
    for _ in range(count):
        try:
            sockets.append(socket.create_connection((host, port), timeout=5))
        except OSError:
            break
    return sockets


def idle_connections(count=5000):
    server, address = start_page_server()
    host, port = host_port(address)
    threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()
    before = proc_figures(server.pid)
    sockets = open_idle(host, port, count)
    time.sleep(1.0)
    figures = figures_text(server.pid, before[2])
    started = time.monotonic()
    status = http_get(host, port, timeout=10.0)
    took = time.monotonic() - started
    for s in sockets:
        s.close()
    stop(server)
    page = f"page {status} in {took:.2f} s" if status else "page not answered in 10 s"
    print(f"{len(sockets)} idle connections: {figures} (idle server: {before[0]} threads, "
          f"{before[1]:.1f} MB); {page}")


def idle_under_descriptor_limit(count=1100, limit=1024):
    server, address = start_page_server(prefix=("prlimit", f"--nofile={limit}", "--"))
    host, port = host_port(address)
    threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()
    sockets = open_idle(host, port, count)
    time.sleep(1.0)
    answered = sum(1 for _ in range(3) if http_get(host, port, timeout=5.0) == 200)
    figures = figures_text(server.pid)
    for s in sockets:
        s.close()
    stop(server)
    print(f"{len(sockets)} idle connections under {limit} descriptors: page answered {answered}/3, {figures}")


def range_amplification(ranges=15000):
    server, address = start_page_server()
    host, port = host_port(address)
    threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()
    largest = max(os.listdir(ASSETS), key=lambda name: os.path.getsize(os.path.join(ASSETS, name)))
    request = (f"GET /resources/web/assets/{largest} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n"
               f"Range: bytes={','.join(['0-0'] * ranges)}\r\n\r\n").encode()
    received = 0
    status = None
    with socket.create_connection((host, port), timeout=10) as s:
        s.sendall(request)
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            if status is None:
                status = chunk[9:12].decode()
            received += len(chunk)
    stop(server)
    size = os.path.getsize(os.path.join(ASSETS, largest))
    print(f"{ranges} overlapping ranges of {largest} ({size} B): status {status}, {len(request)} B asked, "
          f"{received} B answered ({received / len(request):.1f}x the request, {received / size:.2f}x the file)")


class StompClient:
    """A WebSocket client speaking STOMP to the demo device, with raw frames so that it can misbehave."""

    def __init__(self, port, receive_buffer=None):
        self.sock = socket.socket()
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /kelmira/stomp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Protocol: v12.stomp\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        self.pending = b""

    def send(self, payload):
        data = payload.encode() if isinstance(payload, str) else payload
        mask = os.urandom(4)
        length = len(data)
        if length < 126:
            header = struct.pack("!BB", 0x81, 0x80 | length)
        elif length < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, length)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, length)
        masked = _mask(data, mask)
        self.sock.sendall(header + mask + masked)

    def receive_bytes(self, seconds):
        """Everything that arrives within the time, and whether the device closed the connection."""
        received = 0
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                continue
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return received, True
            if not chunk:
                return received, True
            received += len(chunk)
        return received, False

    def close(self):
        self.sock.close()


def _mask(data, mask):
    repeated = (mask * (len(data) // 4 + 1))[: len(data)]
    return (int.from_bytes(data, "big") ^ int.from_bytes(repeated, "big")).to_bytes(len(data), "big")


def start_demo():
    demo = subprocess.Popen([DEMO], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = demo.stdout.readline().decode()
    port = int(line.strip().rsplit(":", 1)[1])
    threading.Thread(target=lambda: demo.stdout.read(), daemon=True).start()
    return demo, port


CONNECT = "CONNECT\naccept-version:1.2\nhost:device\nheart-beat:{}\n\n\0"


def demo_frame_flood(frames=22700):
    demo, port = start_demo()
    flooder = StompClient(port)
    flooder.send(CONNECT.format("0,0"))
    flooder.receive_bytes(0.3)
    bystander = StompClient(port)
    cpu = proc_figures(demo.pid)[2]
    message = "ACK\nid:1\n\n\0" * frames + "ACK\nid:1\nreceipt:done\n\n\0"
    started = time.monotonic()
    flooder.send(message)
    bystander.send(CONNECT.format("0,0"))
    waits = {}
    for name, client in (("bystander", bystander), ("flooder", flooder)):
        client.sock.settimeout(max(0.1, 60 - (time.monotonic() - started)))
        try:
            client.sock.recv(1)
            waits[name] = f"{time.monotonic() - started:.2f} s"
        except OSError:
            waits[name] = "no answer in 60 s"
    figures = figures_text(demo.pid, cpu)
    stop(demo)
    print(f"one {len(message) // 1024} KB message of {frames} frames: {figures}; its receipt after "
          f"{waits['flooder']}, another client's CONNECT answered after {waits['bystander']}")


def demo_heart_beat_overflow(seconds=2.0):
    demo, port = start_demo()
    client = StompClient(port)
    client.send(CONNECT.format("0,9223372036855"))
    cpu = proc_figures(demo.pid)[2]
    received, _ = client.receive_bytes(seconds)
    figures = figures_text(demo.pid, cpu)
    stop(demo)
    print(f"heart-beat 0,9223372036855: {received} B received in {seconds:.0f} s, {figures}")


def demo_unread_receipts(megabytes=64):
    demo, port = start_demo()
    client = StompClient(port, receive_buffer=4096)
    client.send(CONNECT.format("0,0"))
    client.receive_bytes(0.3)
    batch = "ACK\nid:1\nreceipt:" + "r" * 100 + "\n\n\0"
    message = batch * (32 * 1024 // len(batch))
    sent = 0
    closed = False
    client.sock.settimeout(2)
    try:
        while sent < megabytes << 20:
            client.send(message)
            sent += len(message)
    except OSError:
        closed = True
    time.sleep(0.5)
    figures = figures_text(demo.pid)
    stop(demo)
    print(f"receipts never read: {sent >> 20} MB of requests sent, "
          f"{'closed by the device' if closed else 'still open'}, {figures}")


DEVICE_STORE = os.path.join(BUILD, "devices", "tessivane-device-store")


class DeviceStore:
    """The device store alone (tessivane-device-store), kept open as the program keeps it."""

    def __init__(self, folder):
        self.process = subprocess.Popen([DEVICE_STORE, folder], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.replies = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.replies.put(line.strip())

    def ask(self, line, timeout=60.0):
        """The reply to one command, or None when none came in time."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        try:
            return self.replies.get(timeout=timeout)
        except queue.Empty:
            return None

    def close(self):
        return stop(self.process)


def device_list_count(folder):
    store = DeviceStore(folder)
    reply = store.ask("list")
    store.close()
    return int(reply.split()[1]) if reply and reply.startswith("devices ") else reply


def devices_two_instances(saves=10):
    with tempfile.TemporaryDirectory() as folder:
        first, second = DeviceStore(folder), DeviceStore(folder)
        first.ask("list")
        second.ask("list")
        for i in range(saves):
            first.ask(f"remember first-{i}")
            second.ask(f"remember second-{i}")
        first.close()
        second.close()
        kept = device_list_count(folder)
    print(f"two instances sharing one folder, {2 * saves} alternating saves: {kept}/{2 * saves} "
          "devices kept")


def devices_fifo(wait=5.0):
    with tempfile.TemporaryDirectory() as folder:
        os.mkfifo(os.path.join(folder, "devices.json"))
        store = DeviceStore(folder)
        started = time.monotonic()
        reply = store.ask("list", timeout=wait)
        answered = f"{time.monotonic() - started:.2f} s" if reply else f"no answer in {wait:.0f} s"
        ended = store.close()
        left = sorted(os.listdir(folder))
    print(f"devices.json a FIFO: the list answered after {answered} ({reply}); SIGTERM "
          f"{exited_text(ended)}; the folder then holds {', '.join(left)}")


def devices_large_file(entries=100_000):
    with tempfile.TemporaryDirectory() as folder:
        devices = [{"platform": "kelmira", "address": "http://127.0.0.1", "uuid": f"u-{i}",
                    "name": "n", "lastUsed": i} for i in range(entries)]
        with open(os.path.join(folder, "devices.json"), "w") as file:
            json.dump({"version": 1, "devices": devices}, file)
        size = os.path.getsize(os.path.join(folder, "devices.json"))
        store = DeviceStore(folder)
        started = time.monotonic()
        reply = store.ask("list", timeout=120)
        answered = f"{time.monotonic() - started:.2f} s" if reply else "no answer in 120 s"
        cpu = proc_figures(store.process.pid)[2]
        store.close()
        aside = any(name.startswith("devices.json.bad-") for name in os.listdir(folder))
    print(f"devices.json of {entries} entries ({size / 1e6:.1f} MB): the list answered after "
          f"{answered} ({reply}), CPU {cpu:.2f} s, moved aside: {'yes' if aside else 'no'}")


CASES = {
    "stalled-log": stalled_request_log,
    "idle": idle_connections,
    "idle-fd-limit": idle_under_descriptor_limit,
    "ranges": range_amplification,
    "demo-flood": demo_frame_flood,
    "demo-heart-beat": demo_heart_beat_overflow,
    "demo-receipts": demo_unread_receipts,
    "devices-two-instances": devices_two_instances,
    "devices-fifo": devices_fifo,
    "devices-large": devices_large_file,
}

if __name__ == "__main__":
    for name in sys.argv[2:] or CASES:
        CASES[name]()
