"""Start-up benchmark (see startup.sh): interleaved runs of Tessivane (and, when given, a baseline
build of it) and of Debian's Chromium in app mode on the same page files, then the medians, the
ratios and Tessivane's time line of start-up stages."""
import array
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

QUIET = 1.5   # the page has loaded when the request log stays quiet this long
LIMIT = 30.0  # per run
POLL = 0.004  # how often the process tree is looked at for WebKit's helpers
PAGE = os.sysconf("SC_PAGE_SIZE")
FRAME_NUMBER = (1 << 55) - 1  # of a page map entry; bit 63 says the page is present
SMAPS_RANGE = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")

# Stages of the time line, in order: (label, application log message pattern). The other stages
# come from outside the program: exec (the benchmark), the web process (its exec, seen in /proc),
# the first and the last page file (the request log on standard output).
LOGGED_STAGES = {
    "main": re.compile(r"^Starting "),
    "listener": re.compile(r"^Listening on "),
    "shell": re.compile(r"^Shell worker has started$"),
    "window": re.compile(r"^Opened the window"),
    "page requested": re.compile(r"^Loading "),
    "load event": re.compile(r"^Page loaded"),
}
TIMELINE = ["main", "listener", "shell", "window", "web process", "network process",
            "page requested", "first request", "load event", "last request"]
LOG_LINE = re.compile(r'^time="?(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d{4})"? level=\S+ msg=(.*)$')


class RequestLog:
    """Reads a request log from a pipe and notes when each line arrived."""

    def __init__(self, stream):
        self.arrivals = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for _ in iter(stream.readline, b""):
            self.arrivals.append(time.time())

    def last_after_quiet(self, since):
        """(first, last) arrival after the first `since` lines, once the log is quiet."""
        deadline = time.time() + LIMIT
        while time.time() < deadline:
            if len(self.arrivals) > since and time.time() - self.arrivals[-1] > QUIET:
                return self.arrivals[since], self.arrivals[-1], len(self.arrivals) - since
            time.sleep(0.05)
        raise SystemExit("startup.py: the page did not load within %ss" % LIMIT)


class AppLog:
    """Reads the application log (plain form) and notes the time stamp of each stage's line."""

    def __init__(self, stream):
        self.stages = {}
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            match = LOG_LINE.match(raw.decode(errors="replace").rstrip("\n"))
            if not match:
                continue
            stamp, message = match.groups()
            message = message[1:-1].replace('\\"', '"') if message.startswith('"') else message
            when = datetime.strptime(stamp, "%Y/%m/%d %H:%M:%S.%f %z").timestamp()
            for stage, pattern in LOGGED_STAGES.items():
                if stage not in self.stages and pattern.search(message):
                    self.stages[stage] = when


class HelperWatch:
    """Notes when the web and network processes of WebKit first run under a process."""

    NAMES = {"WebKitWebProces": "web process", "WebKitNetworkPr": "network process"}

    def __init__(self, pid):
        self.pid = pid
        self.stages = {}
        self.stop = threading.Event()
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        while not self.stop.is_set() and len(self.stages) < len(self.NAMES):
            for child in children(self.pid):
                try:
                    with open(f"/proc/{child}/comm") as f:
                        stage = self.NAMES.get(f.read().strip())
                except OSError:
                    continue
                if stage and stage not in self.stages:
                    self.stages[stage] = time.time()
            time.sleep(POLL)


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found.extend(int(child) for child in f.read().split())
    except OSError:
        pass
    return found


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children(current))
    return found


def pss_mib(pid):
    total = 0
    processes = descendants(pid)
    for process in processes:
        try:
            with open(f"/proc/{process}/smaps_rollup") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            pass
    return total / 1024, processes


def resident_frames(pid):
    """The physical pages a process has in memory, read from its page map (root only: for anyone
    else the kernel hides the frame numbers, and this returns none)."""
    ranges, frames = [], set()
    try:
        with open(f"/proc/{pid}/smaps") as smaps:
            for line in smaps:
                if SMAPS_RANGE.match(line):
                    current = [int(bound, 16) for bound in line.split()[0].split("-")]
                elif line.startswith("Rss:") and line.split()[1] != "0":
                    ranges.append(current)
        with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            for start, end in ranges:
                pagemap.seek(start // PAGE * 8)
                for first in range(start // PAGE, end // PAGE, 1 << 16):
                    entries = array.array("Q", pagemap.read(min(end // PAGE - first, 1 << 16) * 8))
                    frames.update(entry & FRAME_NUMBER for entry in entries if entry >> 63)
    except OSError:
        pass
    frames.discard(0)
    return frames


def alone_mib(processes):
    """What the summed PSS of these processes reads when no other process shares their pages: their
    distinct resident pages. On a machine where others run the same libraries (other windows, other
    browsers) PSS gives them part of each shared page; this figure does not move with them."""
    frames = set()
    for process in processes:
        frames |= resident_frames(process)
    return len(frames) * PAGE / 2**20 if frames else None


def end(process):
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def measure(command, log=None, **popen):
    """One run. Without `log` the request log is the program's own standard output, and its
    application log on standard error gives the time line. Returns a dict of figures; every time
    is in seconds since exec. The load is the page's load event: Tessivane logs it; Chromium asks
    for the page's icon right after it (about 6 ms after loadEventEnd, as read through its
    DevTools), so there it is the last request. Tessivane asks for no icon: its last request comes
    7-10 ms before its load event, and counting that instead would favour it."""
    since = len(log.arrivals) if log else 0
    started = time.time()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL if log else subprocess.PIPE,
                               stderr=subprocess.DEVNULL if log else subprocess.PIPE,
                               start_new_session=True, **popen)
    try:
        helpers = HelperWatch(process.pid)
        app_log = None if log else AppLog(process.stderr)
        log = log or RequestLog(process.stdout)
        first, last, requests = log.last_after_quiet(since)
        pss, processes = pss_mib(process.pid)
        alone = alone_mib(processes)
        helpers.stop.set()
        stages = {"first request": first, "last request": last, **helpers.stages}
        if app_log:
            stages.update(app_log.stages)
        return {"load": stages.get("load event", last) - started, "pss": pss, "alone": alone,
                "processes": len(processes), "requests": requests,
                "stages": {stage: when - started for stage, when in stages.items()}}
    finally:
        end(process)


def tessivane_run(program):
    # A fresh home each run, so that nothing a run leaves (WebKit's caches) helps the next. Its own
    # runtime folder too: the single-instance lock lives there, and another engineer's or test's
    # window holding the shared one would turn the run away.
    with tempfile.TemporaryDirectory(prefix="bench-tessivane-") as home:
        env = dict(os.environ, HOME=home, XDG_CACHE_HOME=home + "/cache", XDG_DATA_HOME=home + "/data",
                   XDG_RUNTIME_DIR=home)
        return measure([program], env=env)


def chromium_run(address, log):
    with tempfile.TemporaryDirectory(prefix="bench-chromium-") as profile:
        return measure([
            "/usr/bin/chromium", "--app=" + address + "index.html", "--user-data-dir=" + profile,
            "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--no-default-browser-check", "--window-size=1536,960"], log)


def summary(name, results):
    times = [r["load"] for r in results]
    pss = [r["pss"] for r in results]
    alone = [r["alone"] for r in results if r["alone"] is not None]
    alone = statistics.median(alone) if len(alone) == len(results) else None
    print(f"{name:<10} load {statistics.median(times):6.3f} s   PSS {statistics.median(pss):7.1f} MiB"
          f"   alone {'%7.1f MiB' % alone if alone else '-'}"
          f"   processes {statistics.median(r['processes'] for r in results):.0f}"
          f"   requests {statistics.median(r['requests'] for r in results):.0f}"
          f"   (load runs: {', '.join('%.3f' % t for t in times)})")
    return statistics.median(times), statistics.median(pss), alone


def timeline(names, contenders):
    print("time line, median ms since exec (-: the build logs no such line)")
    print(f"{'stage':<16}" + "".join(f"{name:>12}" for name in names))
    for stage in TIMELINE:
        cells = []
        for results in contenders:
            seen = [r["stages"][stage] for r in results if stage in r["stages"]]
            cells.append(f"{statistics.median(seen) * 1000:12.0f}" if len(seen) == len(results) else f"{'-':>12}")
        print(f"{stage:<16}" + "".join(cells))


def main():
    runs = int(os.environ.get("RUNS", "5"))
    programs = [("tessivane", os.environ["TESSIVANE"])]
    if os.environ.get("TESSIVANE_BASELINE"):
        programs.append(("baseline", os.environ["TESSIVANE_BASELINE"]))
    results = {name: [] for name, _ in programs}
    results["chromium"] = []

    server = subprocess.Popen([os.environ["PAGE_SERVER"]], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        address = server.stdout.readline().decode().strip()
        log = RequestLog(server.stdout)
        for _ in range(runs):  # interleaved, so that a slower spell of the machine hits all alike
            for name, program in programs:
                results[name].append(tessivane_run(program))
                time.sleep(0.5)
            results["chromium"].append(chromium_run(address, log))
            time.sleep(0.5)
    finally:
        end(server)

    print(f"start-up, medians of {runs} interleaved runs (load: exec to the page's load event;"
          f" PSS: the process and its helpers once the page shows; alone: their distinct resident"
          f" pages, what PSS reads when nothing else shares them)")
    medians = {name: summary(name, rows) for name, rows in results.items()}
    load_theirs, pss_theirs, alone_theirs = medians["chromium"]
    for name, _ in programs:
        load, pss, alone = medians[name]
        print(f"ratio      load {load / load_theirs:6.2f}     PSS {pss / pss_theirs:6.2f}"
              f"   alone {'%6.2f' % (alone / alone_theirs) if alone and alone_theirs else '-'}"
              f"   ({name} / chromium)")
    timeline([name for name, _ in programs] + ["chromium"],
             [results[name] for name, _ in programs] + [results["chromium"]])


if __name__ == "__main__":
    sys.exit(main())
