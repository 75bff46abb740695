#!/usr/bin/env bash
# Export throughput (MB/s of incoming row stream) and peak RSS of file-json, next to a Python
# script doing the same transformation on the same rows, and an archive page next to raw zlib
# level 5 deflating the same document, in one run.
#
#   bench/export.sh [sizes in MB...]        (default: 10 200 2000)
#
# Export and the Python script report the best of REPEAT runs (default 3 up to 200 MB, else 1).
# Each size goes to a fresh service process. Row streams are generated once into
# FILE_JSON_BENCH_DATA (default /var/tmp/file-json-bench) and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 200 2000)
data=${FILE_JSON_BENCH_DATA:-/var/tmp/file-json-bench}

install_missing /usr/bin/time:time curl:curl unzip:unzip
bash scripts/install-deps.sh
bash scripts/build.sh release >/dev/null

mkdir -p "$data"
work=$(mktemp -d)
service=
cleanup() {
  [ -z "$service" ] || kill "$service" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
rate() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.0f", bytes / 1e6 / s }'; }
times() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
most() { awk -v a="$1" -v b="$2" 'BEGIN { print (b + 0 > a + 0) ? b : a }'; }

start_service() {
  port=$(free_port)
  ZENTAVORIX_PLUGIN_JSON_HTTP_PORT=$port ZENTAVORIX_PLUGIN_JSON_LOG_PATH="$work/file-json.log" \
    ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL=http://127.0.0.1:9 ZENTAVORIX_PLUGIN_JSON_PATH_TMP_STORAGE="$work" \
    build/release/file-json run >/dev/null 2>&1 &
  service=$!
  wait_port "$port"
}
stop_service() {
  kill "$service"
  wait "$service" 2>/dev/null || true
  service=
}
post() {  # URL FILE OUT: prints the seconds the request took; the file is streamed, not loaded
  curl -sS -f -o "$3" -w '%{time_total}' -H 'Content-Type: application/x-json-stream' \
    -X POST -T "$2" "$1"
}

row='%-8s %-22s %10s %10s %10s %12s %10s\n'
printf "$row" size tool seconds "MB/s" ratio "peak RSS MB" "CPU ms/MB"
for size in "${sizes[@]}"; do
  rows="$data/rows-${size}mb.json"
  [ -s "$rows" ] || python3 bench/export/generate_rows.py "$size" "$rows"
  bytes=$(stat -c %s "$rows")
  cat "$rows" >/dev/null  # in the page cache for every contender alike

  # The best of a few runs on either side where they are short: this machine's neighbours make
  # single runs vary by a fifth.
  runs=${REPEAT:-$([ "$size" -le 200 ] && echo 3 || echo 1)}
  seconds= peak=0 cpu=
  for _ in $(seq "$runs"); do
    start_service
    # The answer goes nowhere, as the Python script's does: a client writing gigabytes to disk
    # would measure the disk.
    cpu_before=$(cpu_ms "$service")
    seconds=$(least "$seconds" "$(post "http://127.0.0.1:$port/api/v1/export" "$rows" /dev/null)")
    cpu=$(least "$cpu" "$(($(cpu_ms "$service") - cpu_before))")
    peak=$(most "$peak" "$(status_kb "$service" VmHWM)")
    stop_service
  done
  ours=$(rate "$bytes" "$seconds")
  printf "$row" "${size}MB" "file-json export" "$seconds" "$ours" "" "$(mb "$peak")" "$(per_mb "$cpu" "$bytes")"

  seconds= rss=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/time" python3 bench/export/export_baseline.py "$rows" >/dev/null
    read -r run_seconds run_rss <"$work/time"
    seconds=$(least "$seconds" "$run_seconds")
    rss=$(most "$rss" "$run_rss")
  done
  printf "$row" "${size}MB" "python json" "$seconds" \
    "$(rate "$bytes" "$seconds")" "$(times "$ours" "$(rate "$bytes" "$seconds")")x" "$(mb "$rss")"

  start_service
  id=$(curl -sS -f -X POST "http://127.0.0.1:$port/api/v1/archive" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
  cpu_before=$(cpu_ms "$service")
  seconds=$(post "http://127.0.0.1:$port/api/v1/archive/$id/page.json/export" "$rows" /dev/null)
  cpu=$(($(cpu_ms "$service") - cpu_before))
  peak=$(status_kb "$service" VmHWM)
  curl -sS -f -X POST -o "$work/archive.zip" "http://127.0.0.1:$port/api/v1/archive/$id/download"
  stop_service
  unzip -p "$work/archive.zip" page.json >"$work/document.json"
  rm -f "$work/archive.zip"
  page=$(rate "$bytes" "$seconds")
  printf "$row" "${size}MB" "file-json archive page" "$seconds" "$page" "" "$(mb "$peak")" \
    "$(per_mb "$cpu" "$bytes")"
  # Raw deflate of the same document at the same level: the cost an archive page cannot avoid.
  seconds=$(python3 - "$work/document.json" <<'PY'
import sys, time, zlib
compressor = zlib.compressobj(5, zlib.DEFLATED, -15)
start = time.perf_counter()
with open(sys.argv[1], "rb") as document:
    while block := document.read(1 << 20):
        compressor.compress(block)
compressor.flush()
print(f"{time.perf_counter() - start:.3f}")
PY
)
  printf "$row" "${size}MB" "raw zlib level 5" "$seconds" \
    "$(rate "$bytes" "$seconds")" "$(times "$page" "$(rate "$bytes" "$seconds")")x"
  rm -f "$work/document.json"
done
echo "ratio: file-json MB/s over the baseline's (goals: export at least 20 over python json,"
echo "archive page at least 1.5 times raw zlib level 5 on one thread; MB/s counts the incoming row stream)"
echo "CPU ms/MB: the service's CPU time (user and system, all its threads) per MB of row stream"
echo "(goal for export: at most 5)"
echo "goal for file-json's peak RSS: under 50 MB at every size"
