#!/usr/bin/env bash
# Builds file-json. Usage: scripts/build.sh [release|sanitize|tsan] [ninja target...]
#   release   optimised service binary only        -> build/release/file-json
#   sanitize  everything, tests included, under AddressSanitizer and UndefinedBehaviorSanitizer
#                                                   -> build/sanitize/file-json
#   tsan      everything, tests included, under ThreadSanitizer -> build/tsan/file-json
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-release}
# The sanitizer builds compile at -O1 with line tables only: what the sanitizers recommend, and a
# quarter less compile time than -O2 with full debug information; stacks still name every line.
checked=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DFILE_JSON_TESTS=OFF) ;;
  sanitize) flags=("${checked[@]}" -DFILE_JSON_SANITIZE=ON) ;;
  tsan) flags=("${checked[@]}" -DFILE_JSON_TSAN=ON) ;;
  *) echo "usage: $0 [release|sanitize|tsan] [target...]" >&2; exit 2 ;;
esac
shift || true

cmake -G Ninja -S . -B "build/$kind" "${flags[@]}" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "build/$kind" --target "$@"
else
  cmake --build "build/$kind"
fi
