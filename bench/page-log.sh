#!/usr/bin/env bash
# Log throughput benchmark: a scripted broker pushes 300-byte JSON messages at fixed rates into the
# page in headless Chromium for 10 s each; prints messages rendered vs sent, whether they appeared
# in order and the newest 200 are what stays shown, the longest main-thread task and the p99 frame
# interval, beside the same page idle in the same run.
#
# Usage: bench/page-log.sh [BUILD_DIR] [RATE...]   (default: build/, rates 1000 5000 10000)
# Needs: tessivane-page-server built, the page's npm packages installed, chromium.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
export TESSIVANE_PAGE_SERVER="${TESSIVANE_PAGE_SERVER:-$build/web/tessivane-page-server}"
[ -x "$TESSIVANE_PAGE_SERVER" ] || { echo "page-log.sh: $TESSIVANE_PAGE_SERVER is missing" >&2; exit 1; }
exec node "$root/bench/page-log.mjs" "$@"
