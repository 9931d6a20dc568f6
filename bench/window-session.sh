# Sourced by the benchmarks that start the program's window. `window_session SCRIPT ARGS...` runs
# the calling script anew, as root in a private network namespace (so that no other run of the
# program holds the single-instance lock) and under xvfb-run when there is no display; it returns
# only once both hold.
window_session() {
  if [ -z "${BENCH_ISOLATED:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n env BENCH_ISOLATED=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$@"
  fi
  if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s '-screen 0 2560x1440x24 -noreset' "$@"
  fi
  # No session bus for the browsers, and none started on their behalf.
  export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bench-bus
}
