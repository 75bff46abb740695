#!/usr/bin/env bash
# Health-check requests per second of file-json next to nginx answering the same fixed body, on
# this machine, in one run. Usage: bench/health_wrk.sh [seconds] [connections]
#
# Two comparisons, each server measured right after the other under the same wrk (2 threads):
# - as run: file-json on every processor, nginx with 2 workers, wrk unpinned. The line of each
#   says how much processor time the server used (100% = one processor), since the two do not use
#   the same number of processors;
# - same processors (on machines of 4 or more): both servers pinned to the processors
#   SERVER_CPUS (default 0,1), nginx with a worker for each, wrk pinned to the others: the cost of
#   a request, processor for processor.
# Installs wrk and nginx from Debian when missing; builds the release binary, or takes the one
# FILE_JSON_BIN names as it is (to compare two builds run by run).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

duration=${1:-10}
connections=${2:-32}
threads=2
server_cpus=${SERVER_CPUS:-0,1}

install_missing wrk:wrk nginx:nginx-light
bash scripts/install-deps.sh
release_binary

work=$(mktemp -d)
pids=()
stop_servers() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
cleanup() {
  stop_servers
  rm -rf "$work"
}
trap cleanup EXIT

# The processors this script may run on but those of `$1` (a list as taskset takes: 0,1 or 0-3).
other_cpus() {
  python3 - "$1" <<'PY'
import os, sys
taken = set()
for part in sys.argv[1].split(","):
    low, _, high = part.partition("-")
    taken.update(range(int(low), int(high or low) + 1))
print(",".join(str(cpu) for cpu in sorted(os.sched_getaffinity(0) - taken)))
PY
}

# Starts file-json and nginx on processors `$1` (empty: any), nginx with `$2` workers; sets
# service_port, service_pid, nginx_port and nginx_pids.
start_servers() {
  local pin=() name=$3
  [ -z "$1" ] || pin=(taskset -c "$1")
  service_port=$(free_port)
  ZENTAVORIX_PLUGIN_JSON_HTTP_PORT=$service_port ZENTAVORIX_PLUGIN_JSON_LOG_PATH="$work/$name.log" \
    ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=http://127.0.0.1:9 \
    "${pin[@]}" "$bin" run >/dev/null 2>&1 &
  service_pid=$!
  pids+=($!)
  nginx_port=$(free_port)
  cat >"$work/$name-nginx.conf" <<CONF
worker_processes $2;
pid $work/$name-nginx.pid;
error_log $work/$name-nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /api/health-check {
      default_type "application/json; charset=utf-8";
      return 200 '{"version":"2.7.1","success":1}';
    }
  }
}
CONF
  "${pin[@]}" nginx -c "$work/$name-nginx.conf" -g 'daemon off;' &
  pids+=($!)
  wait_port "$service_port"
  wait_port "$nginx_port"
  nginx_pids=$(pgrep -d ' ' -P "${pids[-1]}")
}

# The processor time, in milliseconds, that the processes given have used so far.
cpu_of() {
  local total=0 pid
  for pid in "$@"; do total=$((total + $(cpu_ms "$pid"))); done
  echo "$total"
}

# Runs wrk (pinned to `$1`, or not when empty) against port `$2` of the server whose processes
# follow; prints "requests/s cpu%".
rate() {
  local pin=() port=$2 before after rps
  [ -z "$1" ] || pin=(taskset -c "$1")
  shift 2
  "${pin[@]}" wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$port/api/health-check" \
    >/dev/null
  before=$(cpu_of "$@")
  rps=$("${pin[@]}" wrk -t"$threads" -c"$connections" -d"${duration}s" \
    "http://127.0.0.1:$port/api/health-check" | awk '/Requests\/sec/ {printf "%.0f", $2}')
  after=$(cpu_of "$@")
  echo "$rps $(awk -v ms=$((after - before)) -v s="$duration" 'BEGIN { printf "%.0f", ms / s / 10 }')"
}

compare() {  # TITLE WRK_CPUS GOAL
  local ours ours_cpu theirs theirs_cpu
  read -r ours ours_cpu < <(rate "$2" "$service_port" "$service_pid")
  # shellcheck disable=SC2086  # one word per worker
  read -r theirs theirs_cpu < <(rate "$2" "$nginx_port" $nginx_pids)
  echo "$1"
  echo "  file-json: $ours requests/s, ${ours_cpu}% processor"
  echo "  nginx:     $theirs requests/s, ${theirs_cpu}% processor"
  awk -v a="$ours" -v b="$theirs" -v goal="$3" \
    'BEGIN { printf "  ratio file-json/nginx: %.2f%s\n", a / b, goal }'
}

echo "health-check under wrk: ${duration}s, ${connections} connections, ${threads} wrk threads, $(nproc) processors"
start_servers "" 2 any
compare "as run: file-json on every processor, nginx with 2 workers, wrk unpinned" "" \
  " (goal: at least 0.90)"
if [ "$(nproc)" -ge 4 ]; then
  stop_servers
  workers=$(taskset -c "$server_cpus" nproc)
  start_servers "$server_cpus" "$workers" pinned
  compare "same processors: both on $server_cpus, nginx with $workers workers, wrk on the others" \
    "$(other_cpus "$server_cpus")" ""
fi
