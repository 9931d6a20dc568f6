#!/usr/bin/env bash
# Sets up, builds and packs Tessivane as a Debian package: build/tessivane_<version>_<arch>.deb,
# its Depends worked out from the libraries the programs link. Install it with
#   sudo apt install ./build/tessivane_*.deb
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "$root/build"
cpack -G DEB
rm -rf _CPack_Packages  # cpack's staging folder
ls "$root"/build/tessivane_*.deb
