#!/usr/bin/env bash
# Serves the built page files with Tessivane's page server (the packed tree, request log on to a
# file) and with nginx (same files, access log on to a file) side by side, drives both with wrk
# over keep-alive connections, and prints requests/s, p99 latency and the ratio ours/nginx for the
# page document and the largest script.
#
# Builds nothing: expects a build in build/ or in BUILD_DIR. Settings: DURATION (seconds, 10),
# CONNECTIONS (8), THREADS (2).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
duration=${DURATION:-5}
rounds=${ROUNDS:-3}
connections=${CONNECTIONS:-8}
threads=${THREADS:-2}
server_bin=$build_dir/web/tessivane-page-server

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "page-server bench: $tool is missing" >&2; exit 1; }
done
[ -x "$server_bin" ] || { echo "page-server bench: $server_bin is missing; build first" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
ours_pid=""
nginx_pid=""
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The same files for nginx, under the same paths.
mkdir -p "$work/site/resources" "$work/nginx"
cp -r "$root/resources/web" "$work/site/resources/web"
script=$(cd "$work/site" && find resources/web/assets -name '*.js' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2)
[ -n "$script" ] || { echo "page-server bench: no script under resources/web/assets" >&2; exit 1; }

nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
user root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  types { text/html html; text/css css; text/javascript js; image/x-icon ico; font/woff woff; font/ttf ttf; }
  charset utf-8;
  charset_types text/css text/javascript;
  access_log $work/nginx/access.log;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/site;
    # The same no-cache fields as the page server sends.
    add_header Cache-Control "no-cache, no-store, no-transform, must-revalidate, private, max-age=0" always;
    add_header Pragma "no-cache" always;
    add_header X-Accel-Expires "0" always;
    expires epoch;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!

"$server_bin" >"$work/ours.log" 2>"$work/ours.err" &
ours_pid=$!

for _ in $(seq 100); do
  [ -s "$work/ours.log" ] && python3 -c "import socket; socket.create_connection(('127.0.0.1', $nginx_port), 1)" 2>/dev/null && break
  sleep 0.05
done
ours_base=$(head -1 "$work/ours.log")
ours_base=${ours_base%/resources/web/}
[ -n "$ours_base" ] || { echo "page-server bench: the page server did not start" >&2; exit 1; }
nginx_base="http://127.0.0.1:$nginx_port"

# Runs wrk and prints "requests/s p99" with p99 in milliseconds.
measure() {
  wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$1" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec:/ { rps = $2 }
    / 99%/ { p99 = ms($2) }
    /Non-2xx/ { bad = $NF }
    END { if (bad) print "page-server bench: non-2xx answers: " bad > "/dev/stderr"; printf "%.0f %.3f\n", rps, p99 }'
}

# Both must answer the same bytes before anything is timed.
for path in /resources/web/ "/$script"; do
  ours_size=$(curl -sf "$ours_base$path" | wc -c)
  nginx_size=$(curl -sf "$nginx_base$path" | wc -c)
  [ "$ours_size" = "$nginx_size" ] || { echo "page-server bench: $path differs: $ours_size vs $nginx_size bytes" >&2; exit 1; }
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "wrk -t$threads -c$connections -d${duration}s, keep-alive, median of $rounds alternating rounds; request logs to files"
printf '%-48s %11s %10s %12s %10s %7s\n' "file" "ours req/s" "ours p99" "nginx req/s" "nginx p99" "ratio"
for path in /resources/web/ "/$script"; do
  : >"$work/ours.runs"
  : >"$work/nginx.runs"
  for _ in $(seq "$rounds"); do
    measure "$ours_base$path" >>"$work/ours.runs"
    measure "$nginx_base$path" >>"$work/nginx.runs"
  done
  ours_rps=$(cut -d' ' -f1 "$work/ours.runs" | median)
  ours_p99=$(cut -d' ' -f2 "$work/ours.runs" | median)
  nginx_rps=$(cut -d' ' -f1 "$work/nginx.runs" | median)
  nginx_p99=$(cut -d' ' -f2 "$work/nginx.runs" | median)
  ratio=$(awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-48s %11s %8sms %12s %8sms %6sx\n' "$path" "$ours_rps" "$ours_p99" "$nginx_rps" "$nginx_p99" "$ratio"
done
