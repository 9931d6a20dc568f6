#!/usr/bin/env bash
# Start-up benchmark: time from exec to the page's load event (Tessivane's application log; for
# Chromium its last request, the page's icon, which it asks for right after the load event) and the
# summed PSS of the program and its WebKit helpers once the page shows, with their distinct resident
# pages beside it (what PSS reads when no other process shares them). Beside it, in the same run and interleaved with it, Debian's Chromium
# in app mode on the same page served by the page server. Medians, the ratios, and the time line of
# Tessivane's start-up stages (exec, main, listener, shell, window, web process, page requested,
# first request, load event, last request), read from its application log and from /proc.
#
# Usage: bench/startup.sh [BUILD_DIR]   (default: build/; runs itself under xvfb-run when no DISPLAY)
# Settings: RUNS (5); TESSIVANE_BASELINE=path of another tessivane build (e.g. of an earlier commit)
# to measure it in the same runs.
# Needs: tessivane and tessivane-page-server built, chromium, xvfb-run, python3.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

source "$root/bench/window-session.sh"
window_session "$0" "$build"

export TESSIVANE="$build/startup/tessivane"
export PAGE_SERVER="$build/web/tessivane-page-server"
for program in "$TESSIVANE" "$PAGE_SERVER" ${TESSIVANE_BASELINE:+"$TESSIVANE_BASELINE"} /usr/bin/chromium; do
  [ -x "$program" ] || { echo "startup.sh: $program is missing" >&2; exit 1; }
done

exec python3 "$root/bench/startup.py"
