#!/usr/bin/env bash
# Sets up, builds, and runs every test: C++ units, the page's units and end-to-end tests, the
# desktop window under a virtual display, and the check that the committed page build is current.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure --timeout 900 "$@"
