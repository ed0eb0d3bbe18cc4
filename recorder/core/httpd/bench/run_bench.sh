#!/usr/bin/env bash
# Compares kzhttpd with nginx on loopback, both answering one request per
# connection (nginx: one worker, keep-alive off), both serving the same
# 4 KiB and 100 MiB files from one temporary directory. wrk loads each
# server in turn; the table shows requests/s and MB/s (10^6 bytes/s, response
# heads included) side by side with the kzhttpd/nginx ratio.
#
#   run_bench.sh [BUILD_DIR]     BUILD_DIR holds bin/kzhttpd_bench_server
#                                (default: build/run of this tree)
# Settings from the environment: KZ_BENCH_DURATION (5s), KZ_BENCH_CONNECTIONS
# (16), KZ_BENCH_THREADS (2).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../../../.." && pwd)
build=${1:-$tree/build/run}
server=$build/bin/kzhttpd_bench_server
duration=${KZ_BENCH_DURATION:-5s}
conns=${KZ_BENCH_CONNECTIONS:-16}
threads=${KZ_BENCH_THREADS:-2}

die() { echo "run_bench: $*" >&2; exit 1; }

[ -x "$server" ] || die "$server not built (cmake --build $build --target bench)"
wrk=$(command -v wrk || true)
nginx=$(command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true)
[ -n "$wrk" ] || die "wrk not installed (scripts/setup installs it)"
[ -n "$nginx" ] || die "nginx not installed (scripts/setup installs it)"
command -v curl >/dev/null || die "curl not installed (scripts/setup installs it)"

work=$(mktemp -d /tmp/kzhttpd-bench.XXXXXX)
chmod 755 "$work"
kz_pid=""
ng_pid=""
cleanup() {
  if [ -n "$kz_pid" ]; then
    kill "$kz_pid" 2>/dev/null || true
    wait "$kz_pid" 2>/dev/null || echo "run_bench: kzhttpd ended with status $?" >&2
  fi
  if [ -n "$ng_pid" ]; then
    kill "$ng_pid" 2>/dev/null || true
    wait "$ng_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The served files: URLs are /www/<name> on both servers.
mkdir -p "$work/www" "$work/nginx/logs"
head -c 4096 /dev/urandom >"$work/www/small.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/www/large.bin"
chmod 644 "$work/www/small.bin" "$work/www/large.bin"
files=("small.bin:4 KiB" "large.bin:100 MiB")

# Waits until URL answers 200.
wait_up() {
  local url=$1 i
  for i in $(seq 1 100); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$url" || true)" = 200 ] && return 0
    sleep 0.05
  done
  return 1
}

# kzhttpd on a free loopback port, serving the directory.
"$server" "$work/www" >"$work/kzhttpd.out" 2>"$work/kzhttpd.err" &
kz_pid=$!
kz_port=""
for i in $(seq 1 200); do
  kz_port=$(awk '/^port /{print $2; exit}' "$work/kzhttpd.out" 2>/dev/null || true)
  [ -n "$kz_port" ] && break
  kill -0 "$kz_pid" 2>/dev/null || break
  sleep 0.05
done
[ -n "$kz_port" ] || { cat "$work/kzhttpd.err" >&2; die "kzhttpd did not start"; }

# nginx with its own configuration and prefix, one worker, no keep-alive.
ng_port=$("$server" --free-port)
[ "$ng_port" != "$kz_port" ] || ng_port=$("$server" --free-port)
ng="$work/nginx"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$ng/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $ng/nginx.pid;
error_log $ng/logs/error.log;
events { worker_connections 1024; }
http {
  default_type application/octet-stream;
  access_log $ng/logs/access.log;
  sendfile on;
  keepalive_timeout 0;
  client_body_temp_path $ng/client_body;
  proxy_temp_path $ng/proxy;
  fastcgi_temp_path $ng/fastcgi;
  uwsgi_temp_path $ng/uwsgi;
  scgi_temp_path $ng/scgi;
  server {
    listen 127.0.0.1:$ng_port;
    root $work;
  }
}
EOF
"$nginx" -p "$ng" -c "$ng/nginx.conf" -e "$ng/logs/error.log" &
ng_pid=$!

kz_url="http://127.0.0.1:$kz_port/www"
ng_url="http://127.0.0.1:$ng_port/www"
wait_up "$kz_url/small.bin" || die "kzhttpd does not answer on port $kz_port"
wait_up "$ng_url/small.bin" || { cat "$ng/logs/error.log" >&2; die "nginx does not answer on port $ng_port"; }

# Both must serve the very bytes of the files (this also warms the page cache).
for f in small.bin large.bin; do
  for url in "$kz_url" "$ng_url"; do
    curl -s -o "$work/got" "$url/$f"
    cmp -s "$work/got" "$work/www/$f" || die "$url/$f is not served intact"
  done
done
rm -f "$work/got"

# wrk reports requests, bytes, microseconds and errors through this hook.
cat >"$work/report.lua" <<'EOF'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("KZ %d %d %d %d\n", summary.requests, summary.bytes, summary.duration,
    e.connect + e.read + e.write + e.status + e.timeout))
end
EOF

# run URL -> "requests/s MB/s errors"
run() {
  local out
  out=$("$wrk" -t"$threads" -c"$conns" -d"$duration" --timeout 30s -s "$work/report.lua" "$1") ||
    die "wrk failed on $1"
  echo "$out" | awk '/^KZ /{ if ($4 <= 0) exit 1;
    printf "%.1f %.1f %d\n", $2 / ($4 / 1e6), $3 / $4, $5 }' || die "no wrk result for $1"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "wrk -t$threads -c$conns -d$duration on loopback, one request per connection"
echo "kzhttpd $kz_url  |  nginx $("$nginx" -v 2>&1 | sed 's/.*\///') $ng_url (1 worker, sendfile on, keepalive_timeout 0)"
echo
printf "%-8s | %12s %10s | %12s %10s | %9s %10s | %s\n" file "kzhttpd r/s" "MB/s" "nginx r/s" "MB/s" \
  "ratio r/s" "ratio MB/s" errors
printf -- "---------+-------------------------+-------------------------+----------------------+-------------\n"
for entry in "${files[@]}"; do
  f=${entry%%:*}
  label=${entry#*:}
  read -r kz_rps kz_mbs kz_err <<<"$(run "$kz_url/$f")"
  read -r ng_rps ng_mbs ng_err <<<"$(run "$ng_url/$f")"
  printf "%-8s | %12s %10s | %12s %10s | %9s %10s | %s\n" "$label" "$kz_rps" "$kz_mbs" "$ng_rps" \
    "$ng_mbs" "$(ratio "$kz_rps" "$ng_rps")" "$(ratio "$kz_mbs" "$ng_mbs")" "kz $kz_err, ng $ng_err"
done
echo
echo "ratio: kzhttpd / nginx. MB/s counts every byte received, response heads and the part"
echo "of responses still running when the run ends included; r/s counts finished responses."
