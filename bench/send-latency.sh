#!/usr/bin/env bash
# Send latency benchmark: the page in headless Chromium, connected through a scripted broker, sends
# messages from its send panel; prints the time from the press (taken in the page) to the SEND
# frame's arrival at the broker, median/p95/max, while RATE messages/s arrive, beside the same
# sends on a quiet connection in the same run (alternating blocks), and how many sends took longer
# than 100 ms.
#
# Usage: bench/send-latency.sh [BUILD_DIR] [RATE]   (default: build/, 1000 messages/s; SENDS=40 per condition)
# Needs: tessivane-page-server built, the page's npm packages installed, chromium.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
export TESSIVANE_PAGE_SERVER="${TESSIVANE_PAGE_SERVER:-$build/web/tessivane-page-server}"
[ -x "$TESSIVANE_PAGE_SERVER" ] || { echo "send-latency.sh: $TESSIVANE_PAGE_SERVER is missing" >&2; exit 1; }
node "$root/bench/send-latency.mjs" "$@"
