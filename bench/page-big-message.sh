#!/usr/bin/env bash
# One message with a big JSON body (by default 1 MB, then 16 MB) sent to the page in headless
# Chromium through the scripted broker: the time and the longest main-thread task from its arrival
# until the log shows it, from its selection until the inspector shows it, and from "显示全部" until
# the inspector shows it whole.
#
# Usage: bench/page-big-message.sh [BUILD_DIR] [BYTES...]   (default: build/, 1000000 16000000)
# Needs: tessivane-page-server built, the page's npm packages installed, chromium.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
export TESSIVANE_PAGE_SERVER="${TESSIVANE_PAGE_SERVER:-$build/web/tessivane-page-server}"
[ -x "$TESSIVANE_PAGE_SERVER" ] || { echo "page-big-message.sh: $TESSIVANE_PAGE_SERVER is missing" >&2; exit 1; }
node "$root/bench/page-big-message.mjs" "$@"
