#!/usr/bin/env bash
# Load-data throughput (MB/s of source document) and peak RSS growth of file-json, next to
# `jq -c '.items[]'` and a Python json script on the same documents, in one run.
#
#   bench/load_data.sh [sizes in MB...]        (default: 10 100 1000)
#
# Each size is served by the platform stand-in to a fresh service process, so its peak RSS
# growth (VmHWM after the request less VmRSS before it) is that of one request. The baselines
# run up to FILE_JSON_BENCH_BASELINE_MB (default 100) since they hold the document several
# times over. Documents are generated once into FILE_JSON_BENCH_DATA (default
# /var/tmp/file-json-bench) and reused. LIMIT sets the rows per streamed line (default 1000).
# file-json loads each document RUNS times (default 3), each in a fresh process, and each baseline
# runs as often, the three taking turns: a time is the median of those runs and an RSS the
# largest, since single runs on a shared machine vary by a third. A fresh process pays once for
# memory it has never touched and for its first connections, so each of them then loads the
# document WARM more times (default 5): "file-json" is the first load's time, "file-json warm" the
# median of the later ones, the rate of a service that has been running. Those loads discard the
# answer, as the baselines do; one load before them writes it to a file and checks that the
# stream completed, and each timed load must send as many bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10 100 1000)
baseline_mb=${FILE_JSON_BENCH_BASELINE_MB:-100}
data=${FILE_JSON_BENCH_DATA:-/var/tmp/file-json-bench}
limit=${LIMIT:-1000}
runs=${RUNS:-3}
warm=${WARM:-5}

install_missing jq:jq /usr/bin/time:time curl:curl
bash scripts/install-deps.sh
bash scripts/build.sh release >/dev/null

mkdir -p "$data"
work=$(mktemp -d)
pids=()
service=
trap stop_platform EXIT

start_platform "$data"

columns='[{"Name":"id","Path":"0"},{"Name":"price","Path":"1"},{"Name":"name","Path":"2"},
  {"Name":"active","Path":"3"},{"Name":"note","Path":"4"},{"Name":"count","Path":"5"},
  {"Name":"meta","Path":"6"}]'

# Loads the document `$2` from the service on port `$1`, the answer going to `$3`; prints
# "seconds answer_bytes".
load_document() {
  curl -sS -o "$3" -w '%{time_total} %{size_download}\n' "http://127.0.0.1:$1/api/v1/load-data" \
    -d "{\"query_fields\":[{\"name\":\"file\",\"value\":\"$2\"}],\"columns\":$columns,\"limit\":$limit}"
}

# Starts a fresh service and loads the document 1 + `$3` times, the answers going to `$2`; prints
# "seconds cpu_ms rss_growth_kb answer_bytes" for the first load, then "seconds cpu_ms
# answer_bytes" for each later one (cpu_ms: the service's CPU time during the load).
measure_service() {
  local file=$1 answer=$2 later=$3 port
  port=$(free_port)
  ZENTAVORIX_PLUGIN_JSON_HTTP_PORT=$port ZENTAVORIX_PLUGIN_JSON_LOG_PATH="$work/file-json.log" \
    ZENTAVORIX_PLUGIN_JSON_DISCOVERY_URL="http://127.0.0.1:$stand_in_port" \
    ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PORT=$broker_port ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD=guest \
    build/release/file-json run >/dev/null 2>&1 &
  service=$!
  wait_port "$port"
  curl -sf "http://127.0.0.1:$port/api/health-check" >/dev/null
  local before measured peak cpu
  before=$(status_kb "$service" VmRSS)
  cpu=$(cpu_ms "$service")
  measured=$(load_document "$port" "$file" "$answer")
  peak=$(status_kb "$service" VmHWM)
  echo "${measured% *} $(($(cpu_ms "$service") - cpu)) $((peak - before)) ${measured#* }"
  for _ in $(seq "$later"); do
    cpu=$(cpu_ms "$service")
    measured=$(load_document "$port" "$file" "$answer")
    echo "${measured% *} $(($(cpu_ms "$service") - cpu)) ${measured#* }"
  done
  kill "$service"
  wait "$service" 2>/dev/null || true
  service=
}

# Loads the document once into a file and checks that its stream completed; prints its size in
# bytes, which every timed load of the document must match.
checked_answer_bytes() {
  local file=$1 seconds cpu growth bytes last
  read -r seconds cpu growth bytes < <(measure_service "$file" "$work/answer" 0)
  last=$(tail -c 200 "$work/answer")
  rm -f "$work/answer"
  case $last in
    *'"complete":true'*) echo "$bytes" ;;
    *) echo "load-data of $file did not complete: ...$last" >&2; return 1 ;;
  esac
}

# Runs a baseline command on the document once; prints "seconds max_rss_kb".
measure_baseline() {
  local start end rss
  # Timed to the microsecond here: time(1) gives hundredths, a few per cent of a 10 MB run.
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null
  end=$(date +%s%N)
  read -r rss <"$work/time"
  echo "$(awk -v ns="$((end - start))" 'BEGIN { printf "%.6f", ns / 1e9 }') $rss"
}

# The median of the numbers given (the lower of an even count's middle two).
median() { printf '%s\n' "$@" | sort -g | awk '{ s[NR] = $1 } END { print s[int((NR + 1) / 2)] }'; }

python_baseline='import json, sys
write = sys.stdout.write
for item in json.load(open(sys.argv[1], encoding="utf-8"))["items"]:
    write(json.dumps(item, separators=(",", ":"), ensure_ascii=False) + "\n")'

rate() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.0f", bytes / 1e6 / s }'; }
times() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

row='%-8s %-15s %10s %8s %11s %18s %10s %13s\n'
printf "$row" size tool seconds "MB/s" "CPU ms/MB" "ratio (first/warm)" "RSS+ (MB)" "RSS/document"
for mb in "${sizes[@]}"; do
  file="items-${mb}mb.json"
  path="$data/$file"
  [ -s "$path" ] || python3 bench/load_data/generate.py "$mb" "$path"
  bytes=$(stat -c %s "$path")
  cat "$path" >/dev/null  # the page cache holds the document for every contender alike
  # The timed loads discard their answers, as the baselines' output goes to /dev/null: writing
  # them to a file costs the client (on the same cores) and stalls it on the disk now and then.
  answer_bytes=$(checked_answer_bytes "$file")
  with_baselines=$([ "$mb" -le "$baseline_mb" ] && echo yes || echo no)
  # The contenders take turns, run by run, so that a busier minute of the shared machine weighs
  # on each alike.
  ours=() ours_warm=() ours_cpu=() ours_warm_cpu=() jq_runs=() python_runs=()
  growth=0 jq_rss=0 python_rss=0
  for _ in $(seq "$runs"); do
    mapfile -t loads < <(measure_service "$file" /dev/null "$warm")
    if [ ${#loads[@]} -ne $((1 + warm)) ]; then
      echo "load-data of $file: ${#loads[@]} of $((1 + warm)) loads answered" >&2
      exit 1
    fi
    for load in "${loads[@]}"; do
      if [ "${load##* }" != "$answer_bytes" ]; then
        echo "load-data of $file sent ${load##* } bytes, not the $answer_bytes of the checked load" >&2
        exit 1
      fi
    done
    read -r one one_cpu one_growth _ <<<"${loads[0]}"
    ours+=("$one")
    ours_cpu+=("$one_cpu")
    [ "$one_growth" -gt "$growth" ] && growth=$one_growth
    for load in "${loads[@]:1}"; do
      read -r one one_cpu _ <<<"$load"
      ours_warm+=("$one")
      ours_warm_cpu+=("$one_cpu")
    done
    if [ "$with_baselines" = yes ]; then
      read -r one rss < <(measure_baseline jq -c '.items[]' "$path")
      jq_runs+=("$one")
      [ "$rss" -gt "$jq_rss" ] && jq_rss=$rss
      read -r one rss < <(measure_baseline python3 -c "$python_baseline" "$path")
      python_runs+=("$one")
      [ "$rss" -gt "$python_rss" ] && python_rss=$rss
    fi
  done
  our_seconds=$(median "${ours[@]}")
  printf "$row" "${mb}MB" file-json "$our_seconds" "$(rate "$bytes" "$our_seconds")" \
    "$(per_mb "$(median "${ours_cpu[@]}")" "$bytes")" "" \
    "$(awk -v k="$growth" 'BEGIN { printf "%.0f", k / 1024 }')" "$(times "$((growth * 1024))" "$bytes")"
  warm_seconds=
  if [ "$warm" -gt 0 ]; then
    warm_seconds=$(median "${ours_warm[@]}")
    printf "$row" "${mb}MB" "file-json warm" "$warm_seconds" "$(rate "$bytes" "$warm_seconds")" \
      "$(per_mb "$(median "${ours_warm_cpu[@]}")" "$bytes")" "" "" ""
  fi
  if [ "$with_baselines" = yes ]; then
    for tool in jq python; do
      if [ $tool = jq ]; then
        seconds=$(median "${jq_runs[@]}") rss=$jq_rss
      else
        seconds=$(median "${python_runs[@]}") rss=$python_rss
      fi
      ratio="$(times "$seconds" "$our_seconds")x"
      [ -n "$warm_seconds" ] && ratio="$ratio / $(times "$seconds" "$warm_seconds")x"
      printf "$row" "${mb}MB" $tool "$seconds" "$(rate "$bytes" "$seconds")" "" "$ratio" \
        "$(awk -v k="$rss" 'BEGIN { printf "%.0f", k / 1024 }')" "$(times "$((rss * 1024))" "$bytes")"
    done
  fi
done
echo "ratio: the baseline's seconds over file-json's first load, then over its warm loads; file-json's MB/s over the baseline's (goal: at least 15 over jq)"
echo "CPU ms/MB: the service's CPU time (user and system, all its threads) per MB of document, the median of the loads: steadier than the wall time on a shared machine"
echo "RSS/document: peak RSS growth of one request, or the baseline's peak RSS, over the document size (goal for file-json: at most 1.5)"
