#!/usr/bin/env bash
# One message with a big JSON body (by default 1 MB, then 16 MB) sent to the page in headless
# Chromium through the scripted broker: the time and the longest main-thread task from its arrival
# until the log shows it, from its selection until the inspector shows it, and from "显示全部" until
# the inspector shows it whole. Each size runs on the current page and on the page of PEER_PAGE_REV
# (a git revision, by default the page before the log drew a cut body's head as plain text; set it
# empty to skip), served from the same page server.
#
# Usage: bench/page-big-message.sh [BUILD_DIR] [BYTES...]   (default: build/, 1000000 16000000)
#        CPU_SLOWDOWN=N slows the page's main thread N times (a slower or busier machine).
# Needs: tessivane-page-server built, the page's npm packages installed, chromium.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
export TESSIVANE_PAGE_SERVER="${TESSIVANE_PAGE_SERVER:-$build/web/tessivane-page-server}"
[ -x "$TESSIVANE_PAGE_SERVER" ] || { echo "page-big-message.sh: $TESSIVANE_PAGE_SERVER is missing" >&2; exit 1; }
source "$root/bench/peer-page.sh" "${PEER_PAGE_REV-1de19da}" page-big-message.sh
node "$root/bench/page-big-message.mjs" "$@"
