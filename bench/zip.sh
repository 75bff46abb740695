#!/usr/bin/env bash
# The zip writer's deflate throughput next to raw zlib at level 5 on the same ~16 MiB JSON-lines
# document, in one run on this machine; prints both and their ratio (goal: zip writer >= 0.80).
# Usage: bench/zip.sh [repetitions]
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=${1:-5}
bash scripts/install-deps.sh
bash scripts/build.sh release bench_zip >/dev/null

report=$(mktemp)
trap 'rm -f "$report"' EXIT
build/release/bench/zip/bench_zip --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true --benchmark_out="$report" --benchmark_out_format=json

/usr/bin/python3 - "$report" <<'PY'
import json, sys
rates = {b["run_name"]: b["bytes_per_second"]
         for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
zip_writer, raw = rates["BM_ZipWriter"], rates["BM_RawZlib"]
print(f"zip writer {zip_writer / 1e6:.1f} MB/s, raw zlib {raw / 1e6:.1f} MB/s: "
      f"ratio {zip_writer / raw:.3f} (goal >= 0.80)")
PY
