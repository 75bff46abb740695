#!/usr/bin/env bash
# clang-tidy-19 with the checks of .clang-tidy over the service's sources, using the compile
# commands of the sanitizer build (configured here if it is not yet). Every finding fails.
#   scripts/tidy.sh            every source file of the service, its tests included
#   scripts/tidy.sh FILE...    those files only
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/sanitize
if [[ ! -f $build/compile_commands.json ]]; then
  cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFILE_JSON_SANITIZE=ON >/dev/null
fi
if (($# > 0)); then
  files=("$@")
else
  # What the service builds: the benchmarks, the fuzz targets and the black-box tests have
  # builds of their own.
  mapfile -t files < <(git ls-files '*.cpp' | grep -v -E '^(bench|fuzz|tests)/')
fi
# g++'s own warning flags mean nothing to clang; clang 19 reports libstdc++ 12's own call of the
# deprecated get_temporary_buffer inside std::stable_sort in C++23 (g++ still reports ours).
printf '%s\n' "${files[@]}" |
  xargs -P "${TIDY_JOBS:-2}" -n 4 clang-tidy-19 -p "$build" --quiet \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-deprecated-declarations
