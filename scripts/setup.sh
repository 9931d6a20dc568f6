#!/usr/bin/env bash
# Installs, idempotently, every Debian and npm package that building, running and testing need.
# Safe to run again: it installs only what is missing. Needs root (or sudo) for apt-get.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_debian_packages() {
  local wanted missing=()
  wanted=$(sed 's/#.*//' "$root"/scripts/packages/*.txt | tr -s ' \t\n' '\n' | sort -u)
  for package in $wanted; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  if [ ${#missing[@]} -eq 0 ]; then return; fi
  echo "setup: installing ${missing[*]}"
  # Wait for another apt run (a parallel set-up, unattended upgrades) instead of failing at once.
  local lock=(-o DPkg::Lock::Timeout=600)
  as_root apt-get "${lock[@]}" update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

check_node() {
  if ! command -v node >/dev/null || ! node -e '
      const [major, minor] = process.versions.node.split(".").map(Number);
      process.exit(major > 20 || (major === 20 && minor >= 19) ? 0 : 1)'; then
    echo "setup: the page build needs Node.js 20.19 or newer with npm on the PATH" >&2
    exit 1
  fi
}

# npm ci only when the lockfile changed since the last install.
install_npm_packages() {
  local dir="$root/page" stamp="$root/page/node_modules/.installed-lock"
  if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then return; fi
  echo "setup: npm ci in page/"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$stamp"
}

install_debian_packages
check_node
install_npm_packages
