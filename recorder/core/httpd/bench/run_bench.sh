#!/usr/bin/env bash
# Compares kzhttpd with nginx on loopback, both answering one request per
# connection (nginx: one worker, keep-alive off), both serving the same
# 4 KiB and 100 MiB files from one temporary directory. wrk loads the two
# servers in turn, alternating, several rounds; the table shows the medians
# of requests/s and MB/s (10^6 bytes/s, response heads included) side by side
# with the kzhttpd/nginx ratio, for the 4 KiB file at each connection count
# and for the 100 MiB file. With strace at hand it also counts each server's
# system calls per 4 KiB request. The figures end as rows of the table of
# `make bench` (scripts/bench-table).
#
#   run_bench.sh [BUILD_DIR]     BUILD_DIR holds bin/kzhttpd_bench_server
#                                (default: build/run of this tree)
# Settings from the environment: KZ_BENCH_DURATION (5s), KZ_BENCH_CONNECTIONS
# (the 4 KiB runs: "1 10 50"), KZ_BENCH_LARGE_CONNECTIONS (10),
# KZ_BENCH_THREADS (2, fewer when there are fewer connections),
# KZ_BENCH_ROUNDS (3), KZ_BENCH_STRACE_REQUESTS (2000; 0 leaves strace out).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../../../.." && pwd)
build=${1:-$tree/build/run}
server=$build/bin/kzhttpd_bench_server
duration=${KZ_BENCH_DURATION:-5s}
small_conns=${KZ_BENCH_CONNECTIONS:-1 10 50}
large_conns=${KZ_BENCH_LARGE_CONNECTIONS:-10}
max_threads=${KZ_BENCH_THREADS:-2}
rounds=${KZ_BENCH_ROUNDS:-3}
strace_requests=${KZ_BENCH_STRACE_REQUESTS:-2000}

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

# run URL CONNECTIONS -> "requests/s MB/s errors"
run() {
  local out threads=$max_threads
  [ "$2" -lt "$threads" ] && threads=$2
  out=$("$wrk" -t"$threads" -c"$2" -d"$duration" --timeout 30s -s "$work/report.lua" "$1") ||
    die "wrk failed on $1"
  echo "$out" | awk '/^KZ /{ if ($4 <= 0) exit 1;
    printf "%.1f %.1f %d\n", $2 / ($4 / 1e6), $3 / $4, $5 }' || die "no wrk result for $1"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

# syscalls PID URL -> system calls per request of the process PID (and its
# threads) while curl fetches URL strace_requests times, one connection each.
syscalls() {
  local pid=$1 url=$2 log=$work/strace.out st i
  rm -f "$log"
  strace -f -c -o "$log" -p "$pid" 2>/dev/null &
  st=$!
  sleep 1
  local urls=()
  for ((i = 0; i < strace_requests; i++)); do urls+=("$url"); done
  printf 'url = "%s"\noutput = /dev/null\n' "${urls[@]}" | curl -s -K - || true
  kill -INT "$st" 2>/dev/null || true
  wait "$st" 2>/dev/null || true
  awk -v n="$strace_requests" '$NF == "total" { printf "%.1f", $4 / n; found = 1 }
    END { if (!found) print "-" }' "$log" 2>/dev/null || echo "-"
}

echo "wrk on loopback, one request per connection, $rounds alternating rounds of $duration, medians"
echo "kzhttpd $kz_url  |  nginx $("$nginx" -v 2>&1 | sed 's/.*\///') $ng_url (1 worker, sendfile on, keepalive_timeout 0)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf "%-8s %5s | %12s %10s | %12s %10s | %9s %10s | %s\n" file conns "kzhttpd r/s" "MB/s" "nginx r/s" \
  "MB/s" "ratio r/s" "ratio MB/s" errors
printf -- "---------------+-------------------------+-------------------------+----------------------+-------------\n"
rows=()
cases=()
for c in $small_conns; do cases+=("small.bin:4 KiB:$c"); done
for c in $large_conns; do cases+=("large.bin:100 MiB:$c"); done
for entry in "${cases[@]}"; do
  IFS=: read -r f label c <<<"$entry"
  kz_r="" kz_m="" ng_r="" ng_m="" kz_e=0 ng_e=0
  for ((r = 0; r < rounds; r++)); do
    read -r a b e <<<"$(run "$kz_url/$f" "$c")"
    kz_r+=" $a" kz_m+=" $b" kz_e=$((kz_e + e))
    read -r a b e <<<"$(run "$ng_url/$f" "$c")"
    ng_r+=" $a" ng_m+=" $b" ng_e=$((ng_e + e))
  done
  kz_rps=$(echo "$kz_r" | median) kz_mbs=$(echo "$kz_m" | median)
  ng_rps=$(echo "$ng_r" | median) ng_mbs=$(echo "$ng_m" | median)
  printf "%-8s %5s | %12s %10s | %12s %10s | %9s %10s | %s\n" "$label" "$c" "$kz_rps" "$kz_mbs" "$ng_rps" \
    "$ng_mbs" "$(ratio "$kz_rps" "$ng_rps")" "$(ratio "$kz_mbs" "$ng_mbs")" "kz $kz_e, ng $ng_e"
  if [ "$f" = small.bin ]; then
    rows+=("@row|HTTP $label file, $c connections|$kz_rps|nginx, 1 worker, no keep-alive|$ng_rps|req/s|higher|$(ratio "$kz_rps" "$ng_rps")")
  else
    rows+=("@row|HTTP $label file, $c connections|$kz_mbs|nginx, 1 worker, no keep-alive|$ng_mbs|MB/s|higher|$(ratio "$kz_mbs" "$ng_mbs")")
  fi
done
echo
echo "ratio: kzhttpd / nginx. MB/s counts every byte received, response heads and the part"
echo "of responses still running when the run ends included; r/s counts finished responses."
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$strace_requests" -gt 0 ] && command -v strace >/dev/null; then
  ng_worker=$(pgrep -P "$ng_pid" | head -n1 || true)
  kz_calls=$(syscalls "$kz_pid" "$kz_url/small.bin")
  ng_calls="-"
  [ -n "$ng_worker" ] && ng_calls=$(syscalls "$ng_worker" "$ng_url/small.bin")
  echo
  echo "system calls per 4 KiB request (strace -c over $strace_requests requests): kzhttpd $kz_calls, nginx $ng_calls"
  rows+=("@row|HTTP system calls per 4 KiB request|$kz_calls|nginx, 1 worker, no keep-alive|$ng_calls|calls|lower|$(ratio "$kz_calls" "$ng_calls")")
fi
echo
printf '%s\n' "${rows[@]}"
