#!/usr/bin/env bash
# Installs what is missing, builds everything under the sanitizers and runs every test:
# the unit tests (ctest) and the black-box tests against the built binary (pytest).
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step says when it ended, so that a slow one shows in the log of a run.
done_at() { echo "== $1 done after ${SECONDS} s" >&2; }

bash scripts/install-deps.sh
done_at install
# Includes point one way through the layers; cheap, so it runs before the build.
/usr/bin/python3 scripts/check_layers.py
bash scripts/build.sh sanitize
done_at "sanitizer build"
# clang-tidy (.clang-tidy) over the service's sources: a dropped Result, a use after a move.
bash scripts/tidy.sh
done_at clang-tidy

# A private broker for the tests that need a real one; stopped whatever happens.
broker_dir=$(mktemp -d /tmp/file-json-rabbitmq.XXXXXX)
trap 'bash scripts/rabbitmq.sh stop "$broker_dir"; rm -rf "$broker_dir"' EXIT
FILE_JSON_TEST_AMQP_URL=$(bash scripts/rabbitmq.sh start "$broker_dir" "${FILE_JSON_TEST_AMQP_PORT:-5673}")
export FILE_JSON_TEST_AMQP_URL FILE_JSON_TEST_RABBITMQ_DIR=$broker_dir

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests labelled slow (gigabytes, minutes) run by hand: see the README.
ctest --test-dir build/sanitize --output-on-failure -j 2 -LE slow
done_at "unit tests"
FILE_JSON_BIN="$PWD/build/sanitize/file-json" /usr/bin/python3 -m pytest -q tests/scripts tests/platform tests/e2e
done_at "black-box tests"

# The concurrency tests once more under ThreadSanitizer: a race only it can see is caught only
# if it runs.
tsan_tests=(base_test lib_log_test lib_termination_test lib_http_server_test lib_prometheus_test
  lib_zip_test tools_middleware_prometheus_test
  lib_amqp_test tools_logging_test tools_logging_hooks_test tools_rabbitmq_test
  tools_rabbitmq_server_test internal_export_tools_test
  api_http_export_api_test internal_file_json_plugin_service_test
  internal_file_json_plugin_use_case_test)
bash scripts/build.sh tsan "${tsan_tests[@]}"
done_at "ThreadSanitizer build"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  ctest --test-dir build/tsan --output-on-failure -j 2 -LE slow -E '_NOT_BUILT|docs_openapi'
done_at "ThreadSanitizer tests"

# Every parser and encoder fuzzed for a short while (libFuzzer, ASan+UBSan): long runs find more
# (scripts/fuzz.sh TARGET SECONDS), these keep the targets building and their corpora clean.
# FILE_JSON_FUZZ_SECONDS=0 leaves the fuzzing out.
fuzz_seconds=${FILE_JSON_FUZZ_SECONDS:-30}
if ((fuzz_seconds > 0)); then
  bash scripts/fuzz.sh all "$fuzz_seconds"
  done_at fuzzing
fi
