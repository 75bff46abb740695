#!/usr/bin/env bash
# Log shipping under load: requests/s of a logged request with shipping to RabbitMQ on (the
# service registered with the platform stand-in) next to off (not registered), and the records/s
# that reach a queue bound to the log exchange, in one run. Then the logger alone
# (bench_log_shipping): its CPU per record with shipping off and on, and the records/s it ships
# when logging is all a process does.
# Usage: bench/log_shipping.sh [seconds] [connections]
# With PERF_DATA=FILE set, the service is profiled (perf record, DWARF call graphs) while shipping
# is on.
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
bash scripts/build.sh release bench_log_shipping >/dev/null

work=$(mktemp -d)
pids=()
trap stop_platform EXIT

mkdir "$work/documents"
start_platform "$work/documents"

# Starts the service with the given discovery URL; sets service_port and service_pid. (Not in a
# command substitution: its subshell would keep the PID from the clean-up.)
start_service() {
  service_port=$(free_port)
  ZENTAVORIX_PLUGIN_JSON_HTTP_PORT=$service_port ZENTAVORIX_PLUGIN_JSON_LOG_PATH="$work/$2.log" \
    ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=$1 ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PORT=$broker_port \
    ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD=guest \
    build/release/file-json run >/dev/null 2>&1 &
  service_pid=$!
  pids+=("$service_pid")
  wait_port "$service_port"
}

# CPU seconds the process has used so far (user and system).
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f\n", ($14 + $15) / hz }' "/proc/$1/stat"
}

# An unknown path: answered 404 at once, and every request is one log record.
rate() {
  wrk -t"$threads" -c"$connections" -d"${duration}s" "http://127.0.0.1:$1/logged" |
    awk '/Requests\/sec/ {print $2}'
}

# Shipping off: the discovery service is unreachable, so the service never registers.
start_service http://127.0.0.1:9 off
wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$service_port/logged" >/dev/null
cpu_before=$(cpu_seconds "$service_pid")
off=$(rate "$service_port")
cpu_off=$(awk -v a="$cpu_before" -v b="$(cpu_seconds "$service_pid")" 'BEGIN { print b - a }')
kill "$service_pid"

# Shipping on: registered, every record also goes to the broker.
start_service "http://127.0.0.1:$stand_in_port" on
until grep -q 'plugin-service registry success' "$work/on.log" 2>/dev/null; do sleep 0.1; done
sleep 1  # the broker connection opens right after the registration line
wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$service_port/logged" >/dev/null
coproc counter { /usr/bin/python3 bench/log_shipping/count.py "$broker_port"; }
read -r ready <&"${counter[0]}"
cpu_before=$(cpu_seconds "$service_pid")
if [ -n "${PERF_DATA:-}" ]; then
  perf record -q --call-graph dwarf,16384 -F 250 -o "$PERF_DATA" -p "$service_pid" -- sleep "$duration" &
  perf_pid=$!
fi
on=$(rate "$service_port")
if [ -n "${PERF_DATA:-}" ]; then wait "$perf_pid" || true; fi
cpu_on=$(awk -v a="$cpu_before" -v b="$(cpu_seconds "$service_pid")" 'BEGIN { print b - a }')
read -r shipped seconds <&"${counter[0]}"
logged=$(grep -c 'Path=/logged"' "$work/on.log" || true)

echo "log shipping (${duration}s of wrk, ${connections} connections, ${threads} wrk threads; $ready)"
echo "  requests/s, shipping off: $off"
echo "  requests/s, shipping on:  $on"
awk -v a="$on" -v b="$off" \
  'BEGIN { printf "  ratio on/off: %.2f (goal: at least 0.90)\n", a / b }'
# The service's own CPU per request: what shipping costs it, whatever else the machine runs (the
# broker and the counting consumer share its cores here).
awk -v c="$cpu_off" -v r="$off" -v d="$duration" \
  'BEGIN { printf "  service CPU per request, shipping off: %.1f us\n", c / (r * d) * 1e6 }'
awk -v c="$cpu_on" -v r="$on" -v d="$duration" \
  'BEGIN { printf "  service CPU per request, shipping on:  %.1f us\n", c / (r * d) * 1e6 }'
awk -v n="$shipped" -v s="$seconds" \
  'BEGIN { printf "  records shipped: %d in %.1f s = %.0f records/s (goal: at least 20000)\n", n, s, n / s }'
echo "  request records in the log file: $logged (all of the run, warm-up included)"

# The logger alone: 200,000 records from two threads through the system logger (log file, standard
# output, and the RabbitMQ hook when on). No queue is bound by then, so the broker routes each
# record and drops it: the rate is what the logger gets out and the broker takes in.
logger_alone() {
  build/release/bench/log_shipping/bench_log_shipping "$1" 200000 2 "$work/alone-$2.log" \
    2>&1 >/dev/null | tail -n 1
}
read -r _ _ _ _ _ cpu_alone_off < <(logger_alone off off)
read -r records _ _ drained unshipped cpu_alone_on < \
  <(logger_alone "amqp://guest:guest@127.0.0.1:$broker_port" on)
echo "logger alone (200000 records, 2 threads)"
echo "  CPU per record, shipping off: $cpu_alone_off us"
echo "  CPU per record, shipping on:  $cpu_alone_on us"
awk -v n="$records" -v s="$drained" -v u="$unshipped" 'BEGIN {
  printf "  shipped in %.2f s = %.0f records/s, %d left unshipped (goal: at least 20000)\n",
    s, (n - u) / s, u
}'
