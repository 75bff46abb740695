#!/usr/bin/env bash
# Latency of a small load-data with one client, next to a plain GET of the same document from the
# platform stand-in, in one run: p50, p90 and p99 of sequential requests, all on one kept-alive
# connection and each on a connection of its own.
#
#   bench/latency.sh [document size in KB] [requests] [rounds]     (defaults: 50 1000 3)
#
# One service, registered with the platform stand-in that serves the document and shipping its
# logs to a private RabbitMQ broker, as in bench/load_data.sh. Each round measures the GET and then
# the load-data, in both ways, each after 50 untimed requests, so that both meet a warm service.
# FILE_JSON_BIN names another binary to measure (default build/release/file-json, built first).
# The document is generated once into FILE_JSON_BENCH_DATA (default /var/tmp/file-json-bench) and
# reused.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

kb=${1:-50}
requests=${2:-1000}
rounds=${3:-3}
data=${FILE_JSON_BENCH_DATA:-/var/tmp/file-json-bench}

bash scripts/install-deps.sh
release_binary

mkdir -p "$data"
file="items-${kb}kb.json"
[ -s "$data/$file" ] || python3 bench/latency/document.py "$kb" "$data/$file"

work=$(mktemp -d)
pids=()
trap stop_platform EXIT

start_platform "$data"
port=$(free_port)
ZENTAVORIX_PLUGIN_JSON_HTTP_PORT=$port ZENTAVORIX_PLUGIN_JSON_LOG_PATH="$work/file-json.log" \
  ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL="http://127.0.0.1:$stand_in_port" \
  ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PORT=$broker_port ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD=guest \
  "$bin" run >/dev/null 2>&1 &
pids+=($!)
wait_port "$port"

row='%-7s %-34s %9s %9s %9s %9s %12s\n'
printf "$row" round request "p50 ms" "p90 ms" "p99 ms" "mean ms" "answer bytes"
measure() {  # LABEL ARGS...: one line of figures
  local label=$1 p50 p90 p99 mean bytes
  shift
  read -r p50 p90 p99 mean bytes < <(python3 bench/latency/measure.py "$@")
  printf "$row" "$round" "$label" "$p50" "$p90" "$p99" "$mean" "$bytes"
}
for round in $(seq "$rounds"); do
  for mode in kept fresh; do
    measure "stand-in GET, $mode connection" get "$stand_in_port" \
      "/api/module/v1/storage/$file?zip=false" "$requests" 50 "$mode"
    measure "file-json load-data, $mode connection" load-data "$port" "$file" "$requests" 50 "$mode"
  done
done
echo "one client, sequential requests; kept: all on one kept-alive connection, fresh: each on a new"
echo "connection (its connect included); goal for load-data: p50 under 2 ms"
