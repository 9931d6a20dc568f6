#!/usr/bin/env bash
# Log throughput benchmark: a scripted broker pushes 300-byte JSON messages (flat, and nested with
# the time of sending and an object inside) at fixed rates into the page in headless Chromium for
# 10 s each; prints messages rendered vs sent, whether the counter line counted them all (received,
# or dropped from the live view while the page fell behind), whether
# they appeared in order and the newest 200 are what stays shown, how long after the last was sent
# it showed, the longest main-thread task and the p99 frame interval, beside the same page idle in
# the same run. Then the data chart: four series over a full
# recording of 100,000 messages, the time of a redraw beside uPlot drawing the raw points, and the
# same chart live at 1,000 messages/s.
#
# Each rate runs on the current page, on the current page with the workbench in use (a filter set,
# the inspector open), and on the peer page of PEER_PAGE_REV (a git revision, by default the page
# before the workbench; set it empty to skip), served from the same page server. Then the export of a full recording is timed.
#
# Usage: bench/page-log.sh [BUILD_DIR] [RATE...]   (default: build/, rates 1000 5000 10000)
#        CPU_SLOWDOWN=N slows the page's main thread N times in the flood rows (a slower machine);
#        FLOOD_ONLY=1 runs the flood rows alone.
# Needs: tessivane-page-server built, the page's npm packages installed, chromium.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
export TESSIVANE_PAGE_SERVER="${TESSIVANE_PAGE_SERVER:-$build/web/tessivane-page-server}"
[ -x "$TESSIVANE_PAGE_SERVER" ] || { echo "page-log.sh: $TESSIVANE_PAGE_SERVER is missing" >&2; exit 1; }
source "$root/bench/peer-page.sh" "${PEER_PAGE_REV-cd5e32e}" page-log.sh
node "$root/bench/page-log.mjs" "$@"
