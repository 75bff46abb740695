#!/usr/bin/env bash
# A mixed soak of file-json: many clients at once for minutes, then what the service still holds
# once it is idle again — resident memory, threads and descriptors against a baseline taken after
# a warm-up — and the peak RSS in between.
#
#   bench/soak.sh [minutes] [clients]        (default: 10 16)
#
# One service, registered with the platform stand-in (which serves the documents) and shipping
# its logs to a private RabbitMQ broker, as in bench/load_data.sh. `clients` workers
# (bench/soak/soak.py) pick requests at random, weighted: load-data of documents of 1–10 MB,
# get-columns, exports of row streams of 1–5 MB, archives of one or two pages and their download,
# health checks, and clients that hang up in the middle of a load-data answer or of an export's
# row stream. Every answer is checked (a load-data stream must complete, a zip must open, the same
# input must give the same bytes each time) and every request has a deadline; any failure makes
# the exit status 1. The mix runs first for SOAK_WARMUP seconds (default 60) as a warm-up; the
# baseline is read once the service is idle after it (its thread count steady for 3 s, and at
# least 15 s gone, as request threads linger 10 s), the "idle after" figures the same way after
# the soak.
#
# The service inherits this script's environment, so allocator and memory settings pass through:
#
#   MALLOC_ARENA_MAX=2 bash bench/soak.sh 2
#   FILE_JSON_MEMORY_LIMIT=512M bash bench/soak.sh
#
# FILE_JSON_BIN names another binary to soak (default build/release/file-json, built first);
# a binary named so is taken as it is, which lets two builds be compared run by run. Documents
# and row streams are generated once into FILE_JSON_BENCH_DATA (default /var/tmp/file-json-bench)
# and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

minutes=${1:-10}
clients=${2:-16}
warmup=${SOAK_WARMUP:-60}
data=${FILE_JSON_BENCH_DATA:-/var/tmp/file-json-bench}
document_sizes=(1 2 4 7 10)  # MB
row_sizes=(1 2 3 4 5)        # MB

install_missing curl:curl
bash scripts/install-deps.sh
release_binary
[ -x "$bin" ] || { echo "no service binary at $bin" >&2; exit 1; }

# The same names as the load-data and export benches use, so their files are shared.
mkdir -p "$data"
documents=() rows=()
for mb in "${document_sizes[@]}"; do
  documents+=("items-${mb}mb.json")
  [ -s "$data/${documents[-1]}" ] || python3 bench/load_data/generate.py "$mb" "$data/${documents[-1]}"
done
for mb in "${row_sizes[@]}"; do
  rows+=("$data/rows-${mb}mb.json")
  [ -s "${rows[-1]}" ] || python3 bench/export/generate_rows.py "$mb" "${rows[-1]}"
done

work=$(mktemp -d)
pids=()
service=
trap stop_platform EXIT

start_platform "$data"

mkdir "$work/exports"
port=$(free_port)
# Its records go to standard output as well as to the log file: the file is enough.
ZENTAVORIX_PLUGIN_JSON_HTTP_PORT=$port ZENTAVORIX_PLUGIN_JSON_LOG_PATH="$work/file-json.log" \
  ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL="http://127.0.0.1:$stand_in_port" \
  ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PORT=$broker_port ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD=guest \
  ZENTAVORIX_PLUGIN_JSON_PATH_TMP_STORAGE="$work/exports" \
  "$bin" run >/dev/null 2>"$work/file-json.err" &
service=$!
wait_port "$port"
curl -sf "http://127.0.0.1:$port/api/health-check" >/dev/null

settings=
for name in MALLOC_ARENA_MAX FILE_JSON_MEMORY_LIMIT; do
  [ -z "${!name:-}" ] || settings="$settings $name=${!name}"
done
echo "file-json soak: $bin, $minutes min, $clients clients, warm-up $warmup s${settings:+;$settings}"

status=0
python3 bench/soak/soak.py --port "$port" --pid "$service" --minutes "$minutes" \
  --clients "$clients" --warmup "$warmup" --documents "${documents[@]}" --rows "${rows[@]}" ||
  status=$?
if ! kill -0 "$service" 2>/dev/null; then
  code=0
  wait "$service" || code=$?
  echo "the service exited with status $code; its last records:"
  tail -n 3 "$work/file-json.log" "$work/file-json.err" 2>/dev/null || true
  service=
  status=1
fi
exit "$status"
