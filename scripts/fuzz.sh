#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang-19, ASan+UBSan, in build/fuzz) and runs one of
# them, or each in turn, for a time on a copy of its seed corpus.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer flags...]   TARGET: http_request, config, ...
#   scripts/fuzz.sh all SECONDS                           every target, one after the other
#
# Each run works in build/fuzz/runs/TARGET (the corpus it grows, its log, any crashing input) and
# ends with a line of its executions and coverage. Exits non-zero when a target found a fault.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${FUZZ_JOBS:-2}

usage() {
  echo "usage: $0 TARGET|all SECONDS [libFuzzer flags...]" >&2
  echo "targets: $(targets | tr '\n' ' ')" >&2
  exit 2
}

targets() {
  for source in "$root"/fuzz/fuzz_*.cpp; do
    basename "$source" .cpp | sed 's/^fuzz_//'
  done
}

# The longest input each target is given: enough for its structures, small enough to stay fast.
max_len() {
  case $1 in
    config | log_line) echo 4096 ;;
    http_request) echo 16384 ;;
    trace_context) echo 20000 ;;
    *) echo 65536 ;;
  esac
}

# Targets whose code logs to standard error run with it closed (libFuzzer's own report and the
# sanitizers' still show).
extra_flags() {
  case $1 in
    config) echo -close_fd_mask=2 ;;
  esac
}

install_toolchain() {
  if command -v clang++-19 > /dev/null &&
    [[ -e /usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.fuzzer-x86_64.a ]]; then
    return
  fi
  echo "fuzz.sh: installing clang-19 and libclang-rt-19-dev" >&2
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
    clang-19 libclang-rt-19-dev > /dev/null
}

build_targets() {
  install_toolchain
  if [[ ! -f $build/build.ninja ]]; then
    mkdir -p "$build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
      -DFILE_JSON_FUZZ=ON -DFILE_JSON_TESTS=OFF > "$build/configure.log" ||
      { cat "$build/configure.log" >&2; exit 1; }
  fi
  cmake --build "$build" -j "$jobs" --target "$@"
}

# Runs one built target; prints its summary line; returns non-zero when it found a fault.
run_target() {
  local name=$1 seconds=$2
  shift 2
  local run=$build/runs/$name
  mkdir -p "$run/corpus"
  cp -n "$root/fuzz/corpus/$name"/* "$run/corpus/" 2> /dev/null || true
  local status=0
  local symbolizer
  symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
  # shellcheck disable=SC2046
  ASAN_SYMBOLIZER_PATH=$symbolizer ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/fuzz/fuzz_$name" "$run/corpus" -max_total_time="$seconds" \
    -max_len="$(max_len "$name")" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$run/" $(extra_flags "$name") "$@" > "$run/log" 2>&1 || status=$?
  local last executions
  last=$(grep -E '^#[0-9]+' "$run/log" | tail -n 1 || true)
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n 1)
  printf '%-14s %4ss  executions %-10s cov %-6s ft %-6s corpus %s\n' "$name" "$seconds" \
    "${executions:-?}" "$(grep -oE 'cov: [0-9]+' <<< "$last" | cut -d' ' -f2)" \
    "$(grep -oE 'ft: [0-9]+' <<< "$last" | cut -d' ' -f2)" \
    "$(grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' <<< "$last" | cut -d' ' -f2)"
  if ((status != 0)); then
    echo "fuzz.sh: $name found a fault (exit $status); log: $run/log" >&2
    grep -E 'ERROR:|runtime error|invariant broken|Test unit written' "$run/log" | head -n 5 >&2
  fi
  return "$status"
}

(($# >= 2)) || usage
target=$1
seconds=$2
shift 2
[[ $seconds =~ ^[0-9]+$ ]] || usage

if [[ $target == all ]]; then
  mapfile -t names < <(targets)
else
  names=("${target#fuzz_}")
  [[ -f $root/fuzz/fuzz_${names[0]}.cpp ]] || usage
fi
build_targets "${names[@]/#/fuzz_}"

failed=0
for name in "${names[@]}"; do
  run_target "$name" "$seconds" "$@" || failed=1
done
exit "$failed"
