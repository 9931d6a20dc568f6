#!/usr/bin/env bash
# Device tabs benchmark: the page in headless Chromium with one tab receiving 1,000 messages/s and,
# in alternating rounds of the same run, with four tabs each receiving 250 messages/s from brokers
# of their own (the first selected, the other three receiving while not shown); prints the page's
# main-thread busy time and the growth of the renderer's PSS over each run, and four tabs against
# one (limit 1.2x each).
#
# Usage: bench/tabs.sh [BUILD_DIR]   (ROUNDS=2, SECONDS_PER_RUN=10 in the environment)
# Needs: tessivane-page-server built, the page's npm packages installed, chromium.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
export TESSIVANE_PAGE_SERVER="${TESSIVANE_PAGE_SERVER:-$build/web/tessivane-page-server}"
[ -x "$TESSIVANE_PAGE_SERVER" ] || { echo "tabs.sh: $TESSIVANE_PAGE_SERVER is missing" >&2; exit 1; }
node "$root/bench/tabs.mjs"
