#!/usr/bin/env bash
# Flood benchmark in the desktop window: the real program (WebKitGTK under Xvfb) against the demo
# device at 1 message/s (the idle peer), 1,000/s for DURATION seconds and a burst of 5,000/s for
# BURST seconds. Prints, for the page's web process: CPU, PSS over the idle page and its drift,
# the time from a real click on 断开 to the button's change, the longest main-thread stall, whether
# every message was counted, how soon after the burst's end the newest message is shown, and whether
# the capture the program wrote holds every message counted, in order.
#
# With SOAK_SECONDS set it runs the soak instead: the demo at SOAK_RATE messages/s (default 100000,
# its fastest) for SOAK_SECONDS, printing the web process's CPU and PSS throughout (and, past a
# minute, its growth from the 1-minute sample, its slope over the last 3 minutes and, once a minute,
# how much of it is anonymous memory, glibc's heap and files), the longest stall and
# how many passed 1 s, the reconnections, the time 断开 took, and whether the counter line's
# "已接收" + "已丢弃" equals what the demo says it sent.
#
# Usage: bench/window-flood.sh [BUILD_DIR]   (default: build/)
# Settings: DURATION (120; e.g. 20 for a quick run), BURST (10); PAGE=the built page files to run
# (default resources/web); BASELINE_PAGE=a directory of
# built page files (e.g. resources/web of an earlier commit) to measure beside the current page;
# BASELINE_PROGRAM=another build's startup/tessivane, run in the soak beside this one on the same page.
# FLOOD_DEBUG=1 shows the page's reports and the program's own output.
# Needs: tessivane and tessivane-demo built, the page's npm packages, xvfb-run, xdotool, node.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

source "$root/bench/window-session.sh"
window_session "$0" "$build"

export TESSIVANE="$build/startup/tessivane"
export TESSIVANE_DEMO="$build/demo/tessivane-demo"
for program in "$TESSIVANE" "$TESSIVANE_DEMO"; do
  [ -x "$program" ] || { echo "window-flood.sh: $program is missing" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "window-flood.sh: xdotool is missing" >&2; exit 1; }
exec node "$root/bench/window-flood.mjs"
