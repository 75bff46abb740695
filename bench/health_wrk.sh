#!/usr/bin/env bash
# Health-check requests per second of file-json next to nginx answering the same fixed body, on
# this machine, in one run. Usage: bench/health_wrk.sh [seconds] [connections]
# Installs wrk and nginx from Debian when missing; builds the release binary.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

duration=${1:-10}
connections=${2:-32}
threads=2

install_missing wrk:wrk nginx:nginx-light
bash scripts/install-deps.sh
bash scripts/build.sh release >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT


service_port=$(free_port)
ZENTAVORIX_PLUGIN_JSON_HTTP_PORT=$service_port ZENTAVORIX_PLUGIN_JSON_LOG_PATH="$work/file-json.log" \
  ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=http://127.0.0.1:9 \
  build/release/file-json run >/dev/null 2>&1 &
pids+=($!)

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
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
nginx -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)

wait_port "$service_port"
wait_port "$nginx_port"

rate() {
  wrk -t"$threads" -c"$connections" -d"${duration}s" "http://127.0.0.1:$1/api/health-check" |
    awk '/Requests\/sec/ {print $2}'
}
wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$service_port/api/health-check" >/dev/null
wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$nginx_port/api/health-check" >/dev/null
ours=$(rate "$service_port")
theirs=$(rate "$nginx_port")
echo "health-check requests/s (${duration}s, ${connections} connections, ${threads} wrk threads)"
echo "  file-json: $ours"
echo "  nginx:     $theirs"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "  ratio file-json/nginx: %.2f (goal: at least 0.50)\n", a / b }'
