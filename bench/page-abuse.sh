#!/usr/bin/env bash
# Hostile-broker figures for the page in headless Chromium (see page-abuse.mjs): frames of 10,000
# headers, two million tiny frames, an unterminated 262 MB frame, one 50 MB message, and 断开
# against a broker that never sends the receipt, idle and under a flood, and under a flood against
# one that answers it. Each case runs on the
# current page and on the page of PEER_PAGE_REV (by default the page before the broker worker's
# limits; set it empty to skip), served by the same page server.
#
# Usage: bench/page-abuse.sh [BUILD_DIR] [CASE...]   (cases: headers-10k tiny-frames unterminated
#        huge-message disconnect-no-receipt disconnect-flood disconnect-flood-receipt; none runs
#        them all)
# Sizes: CASE_SECONDS (60), HEADER_SECONDS (20), TINY_FRAMES (2000000), UNTERMINATED_MB (262), HUGE_MB (50).
# Needs: tessivane-page-server built, the page's npm packages installed, chromium.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
export TESSIVANE_PAGE_SERVER="${TESSIVANE_PAGE_SERVER:-$build/web/tessivane-page-server}"
[ -x "$TESSIVANE_PAGE_SERVER" ] || { echo "page-abuse.sh: $TESSIVANE_PAGE_SERVER is missing" >&2; exit 1; }
source "$root/bench/peer-page.sh" "${PEER_PAGE_REV-bd5b768~1}" page-abuse.sh
node "$root/bench/page-abuse.mjs" "$@"
