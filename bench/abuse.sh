#!/usr/bin/env bash
# Hostile-client figures, to compare run to run: the page server with its request log unread, under
# thousands of idle connections (also under a 1,024-descriptor limit) and a range flood; the demo
# device under a frame flood, an overflowing heart-beat and a client that never reads its receipts;
# the device store shared by two instances, with a FIFO for its file, and with a 100,000-entry file.
# Prints one line per case: threads, resident memory, CPU and answered/expected. Then the page
# against hostile brokers, now and before the broker worker's limits (bench/page-abuse.sh).
#
# Builds nothing: expects a build in build/ or in BUILD_DIR. Arguments pick cases (stalled-log,
# idle, idle-fd-limit, ranges, demo-flood, demo-heart-beat, demo-receipts, devices-two-instances,
# devices-fifo, devices-large; page for every page case, or page-headers-10k, page-tiny-frames,
# page-unterminated, page-huge-message, page-disconnect-no-receipt, page-disconnect-flood,
# page-disconnect-flood-receipt); none
# runs them all. Run it inside `unshare -n` on a shared machine (the page cases start Chromium).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
for tool in python3 prlimit; do
  command -v "$tool" >/dev/null || { echo "abuse bench: $tool is missing" >&2; exit 1; }
done
for program in web/tessivane-page-server demo/tessivane-demo devices/tessivane-device-store; do
  [ -x "$build_dir/$program" ] || { echo "abuse bench: $build_dir/$program is missing; build first" >&2; exit 1; }
done
# Room for the client ends of the idle connections.
ulimit -n "$(ulimit -Hn)"
page_cases=() other_cases=() page_chosen=
for case in "$@"; do
  case $case in
    page) page_chosen=1 ;;
    page-*) page_chosen=1 page_cases+=("${case#page-}") ;;
    *) other_cases+=("$case") ;;
  esac
done
if [ $# -eq 0 ] || [ ${#other_cases[@]} -gt 0 ]; then
  python3 "$root/bench/abuse.py" "$build_dir" "${other_cases[@]}"
fi
if [ $# -eq 0 ] || [ -n "$page_chosen" ]; then
  "$root/bench/page-abuse.sh" "$build_dir" "${page_cases[@]}"
fi
