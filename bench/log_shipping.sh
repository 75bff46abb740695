#!/usr/bin/env bash
# Log shipping under load: requests/s of a logged request with shipping to RabbitMQ on (the
# service registered with the platform stand-in) next to off (not registered), and the records/s
# that reach a queue bound to the log exchange, in one run.
# Usage: bench/log_shipping.sh [seconds] [connections]
# Needs a built release binary (scripts/build.sh release); installs wrk when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

duration=${1:-10}
connections=${2:-32}
threads=2

install_missing wrk:wrk
bash scripts/install-deps.sh
bash scripts/build.sh release >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  bash scripts/rabbitmq.sh stop "$work/broker" || true
  rm -rf "$work"
}
trap cleanup EXIT

broker_port=$(python3 -c 'import random; print(random.randrange(20000, 40000))')
bash scripts/rabbitmq.sh start "$work/broker" "$broker_port" >/dev/null
mkdir "$work/documents"
stub_port=$(free_port)
python3 tests/platform/platform_stub.py --host 127.0.0.1 --port "$stub_port" \
  --documents "$work/documents" >/dev/null 2>&1 &
pids+=($!)
wait_port "$stub_port"

# Starts the service with the given discovery URL; prints its port.
start_service() {
  local port
  port=$(free_port)
  ZENTAVORIX_PLUGIN_JSON_HTTP_PORT=$port ZENTAVORIX_PLUGIN_JSON_LOG_PATH="$work/$2.log" \
    ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=$1 ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PORT=$broker_port \
    ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD=guest \
    build/release/file-json run >/dev/null 2>&1 &
  pids+=($!)
  wait_port "$port"
  echo "$port"
}

# An unknown path: answered 404 at once, and every request is one log record.
rate() {
  wrk -t"$threads" -c"$connections" -d"${duration}s" "http://127.0.0.1:$1/logged" |
    awk '/Requests\/sec/ {print $2}'
}

# Shipping off: the discovery service is unreachable, so the service never registers.
port_off=$(start_service http://127.0.0.1:9 off)
wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$port_off/logged" >/dev/null
off=$(rate "$port_off")

# Shipping on: registered, every record also goes to the broker.
port_on=$(start_service "http://127.0.0.1:$stub_port" on)
until grep -q 'plugin-service registry success' "$work/on.log" 2>/dev/null; do sleep 0.1; done
sleep 1  # the broker connection opens right after the registration line
wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$port_on/logged" >/dev/null
coproc counter { /usr/bin/python3 bench/log_shipping/count.py "$broker_port"; }
read -r ready <&"${counter[0]}"
on=$(rate "$port_on")
read -r shipped seconds <&"${counter[0]}"
logged=$(grep -c 'Path=/logged"' "$work/on.log" || true)

echo "log shipping (${duration}s of wrk, ${connections} connections, ${threads} wrk threads; $ready)"
echo "  requests/s, shipping off: $off"
echo "  requests/s, shipping on:  $on"
awk -v a="$on" -v b="$off" \
  'BEGIN { printf "  ratio on/off: %.2f (goal: at least 0.90)\n", a / b }'
awk -v n="$shipped" -v s="$seconds" \
  'BEGIN { printf "  records shipped: %d in %.1f s = %.0f records/s (goal: at least 20000)\n", n, s, n / s }'
echo "  request records in the log file: $logged (all of the run, warm-up included)"
