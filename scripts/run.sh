#!/usr/bin/env bash
# Sets up, builds and starts Tessivane on this desktop, with the demo device beside it so that there is
# live data to watch without a platform account. Switches after the script name go to Tessivane.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"

demo_pid=
stop_demo() { if [ -n "$demo_pid" ]; then kill "$demo_pid" 2>/dev/null || true; wait "$demo_pid" 2>/dev/null || true; fi; }
trap stop_demo EXIT
if [ "${TESSIVANE_NO_DEMO:-}" != 1 ]; then
  "$root/build/demo/tessivane-demo" &
  demo_pid=$!
  sleep 0.5
fi
cd "$root"  # -d and -l read the page files from resources/web under the working directory
"$root/build/startup/tessivane" "$@"
