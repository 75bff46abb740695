#!/usr/bin/env bash
# The zip writer's deflate throughput next to raw zlib at level 5 on the same ~16 MiB JSON-lines
# document, in one run on this machine; prints both and their ratio (goal: zip writer >= 0.80).
# Then an archive page's writer, deflating blocks on a pool (the service's: a thread per usable
# processor, at 128 KiB to 1 MiB blocks; and 1 and 4 threads at 256 KiB), next to the same
# single-thread zlib (goal: >= 1.5 with the service's pool), with its compressed size against one
# stream's.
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
medians = [b for b in json.load(open(sys.argv[1]))["benchmarks"]
           if b.get("aggregate_name") == "median"]
by_name = {b["run_name"]: b for b in medians}
zip_writer, raw = by_name["BM_ZipWriter"], by_name["BM_RawZlib"]
raw_rate = raw["bytes_per_second"]
print(f"zip writer {zip_writer['bytes_per_second'] / 1e6:.1f} MB/s, raw zlib {raw_rate / 1e6:.1f} MB/s: "
      f"ratio {zip_writer['bytes_per_second'] / raw_rate:.3f} (goal >= 0.80)")
for b in sorted((b for b in medians if b["run_name"].startswith("BM_ZipWriterParallel/")),
                key=lambda b: (b["threads"], len(b["run_name"]), b["run_name"])):
    _, threads, block = b["run_name"].split("/")[:3]
    growth = 100 * (b["compressed_share"] / zip_writer["compressed_share"] - 1)
    print(f"page writer, {threads} threads, {block} KiB blocks: {b['bytes_per_second'] / 1e6:.1f} MB/s, "
          f"ratio {b['bytes_per_second'] / raw_rate:.2f}; compressed {growth:+.3f}% of one stream")
print("goal for the page writer: >= 1.5 with a thread per processor")
PY
