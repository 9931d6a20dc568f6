#!/usr/bin/env bash
# Start-up benchmark: time from exec to the last page file the window fetches (the page's load, as
# seen in the request log on standard output) and the summed PSS of the program and its WebKit
# helpers once the page shows. Beside it, in the same run, Debian's Chromium in app mode on the same
# page served by the same page server. Medians of 5 runs each, then the ratios.
#
# Usage: bench/startup.sh [BUILD_DIR]   (default: build/; runs itself under xvfb-run when no DISPLAY)
# Needs: tessivane and tessivane-page-server built, chromium, xvfb-run, python3.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=5

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s '-screen 0 2560x1440x24' "$0" "$build"
fi

export TESSIVANE="$build/startup/tessivane"
export PAGE_SERVER="$build/web/tessivane-page-server"
export RUNS=$runs
for program in "$TESSIVANE" "$PAGE_SERVER" /usr/bin/chromium; do
  [ -x "$program" ] || { echo "startup.sh: $program is missing" >&2; exit 1; }
done
# No session bus for either browser, and none started on their behalf.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bench-bus

exec python3 - <<'EOF'
import os, signal, statistics, subprocess, tempfile, threading, time

QUIET = 1.5   # the page has loaded when the request log stays quiet this long
LIMIT = 30.0  # per run


class RequestLog:
    """Reads a request log from a pipe and notes when each line arrived."""

    def __init__(self, stream):
        self.arrivals = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for _ in iter(stream.readline, b""):
            self.arrivals.append(time.monotonic())

    def last_after_quiet(self, since):
        """The arrival of the last line after the first `since` lines, once the log is quiet."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if len(self.arrivals) > since and time.monotonic() - self.arrivals[-1] > QUIET:
                return self.arrivals[-1], len(self.arrivals) - since
            time.sleep(0.05)
        raise SystemExit("startup.sh: the page did not load within %ss" % LIMIT)


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_mib(pid):
    total = 0
    for process in descendants(pid):
        try:
            with open(f"/proc/{process}/smaps_rollup") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            pass
    return total / 1024, len(descendants(pid))


def end(process):
    try:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait(timeout=10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def measure(command, log=None):
    """One run: (seconds from exec to the last page request, PSS MiB, processes, requests). Without
    `log` the request log is the program's own standard output."""
    since = len(log.arrivals) if log else 0
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL if log else subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        log = log or RequestLog(process.stdout)
        loaded, requests = log.last_after_quiet(since)
        pss, processes = pss_mib(process.pid)
        return loaded - started, pss, processes, requests
    finally:
        end(process)


def tessivane_run():
    return measure([os.environ["TESSIVANE"]])


def chromium_runs():
    server = subprocess.Popen([os.environ["PAGE_SERVER"]], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        address = server.stdout.readline().decode().strip()
        log = RequestLog(server.stdout)
        results = []
        for _ in range(int(os.environ["RUNS"])):
            with tempfile.TemporaryDirectory(prefix="bench-chromium-") as profile:
                results.append(measure([
                    "/usr/bin/chromium", "--app=" + address + "index.html", "--user-data-dir=" + profile,
                    "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--no-default-browser-check", "--window-size=1536,960"], log))
            time.sleep(0.5)
        return results
    finally:
        end(server)


def summary(name, results):
    times, pss, processes, requests = zip(*results)
    print(f"{name:<10} load {statistics.median(times):6.3f} s   PSS {statistics.median(pss):7.1f} MiB"
          f"   processes {statistics.median(processes):.0f}   requests {statistics.median(requests):.0f}"
          f"   (load runs: {', '.join('%.3f' % t for t in times)})")
    return statistics.median(times), statistics.median(pss)


runs = int(os.environ["RUNS"])
ours = [tessivane_run() for _ in range(runs)]
theirs = chromium_runs()
print(f"start-up, medians of {runs} runs (load: exec to the last page file requested; "
      f"PSS: the process and its helpers once the page shows)")
load_ours, pss_ours = summary("tessivane", ours)
load_theirs, pss_theirs = summary("chromium", theirs)
print(f"ratio      load {load_ours / load_theirs:6.2f}     PSS {pss_ours / pss_theirs:6.2f}   (tessivane / chromium)")
EOF
