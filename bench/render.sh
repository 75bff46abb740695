#!/usr/bin/env bash
# Load-data's CPU work on one thread, without the network: checking a document whole and rendering
# the rows of all its items, in MB/s of source document (Google Benchmark, CPU time, medians), on
# the 10 MB document of bench/load_data.sh (generated once into FILE_JSON_BENCH_DATA).
# Usage: bench/render.sh [repetitions]
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-5}
data=${FILE_JSON_BENCH_DATA:-/var/tmp/file-json-bench}
document="$data/items-10mb.json"
bash scripts/install-deps.sh
bash scripts/build.sh release bench_render >/dev/null
mkdir -p "$data"
[ -s "$document" ] || python3 bench/load_data/generate.py 10 "$document"

FILE_JSON_BENCH_DOCUMENT=$document build/release/bench/render/bench_render \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
