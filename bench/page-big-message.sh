#!/usr/bin/env bash
# One message with a big JSON body (by default 8, 16, 32 and 60 KB under the log's 64 KiB cut, then
# 1 MB and 16 MB over it) sent to the page in headless Chromium through the scripted broker: the
# time and the longest main-thread task from its arrival until the log shows it, from its selection
# until the inspector shows it (under the cut: its JSON tree drawn whole), from "显示全部" until the
# inspector shows it whole (over the cut), and for "与上一条比较". Each size runs on the current page
# and on the page of PEER_PAGE_REV (a git revision, by default the page before the inspector's tree
# drew its lines a run at a time and the log stopped highlighting bodies over 8 KiB; set it empty to
# skip), served from the same page server.
#
# Usage: bench/page-big-message.sh [BUILD_DIR] [BYTES...]   (default: build/, 8000 … 16000000)
#        CPU_SLOWDOWN=N slows the page's main thread N times (a slower or busier machine).
# Needs: tessivane-page-server built, the page's npm packages installed, chromium.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
export TESSIVANE_PAGE_SERVER="${TESSIVANE_PAGE_SERVER:-$build/web/tessivane-page-server}"
[ -x "$TESSIVANE_PAGE_SERVER" ] || { echo "page-big-message.sh: $TESSIVANE_PAGE_SERVER is missing" >&2; exit 1; }
source "$root/bench/peer-page.sh" "${PEER_PAGE_REV-f004571}" page-big-message.sh
node "$root/bench/page-big-message.mjs" "$@"
