#!/usr/bin/env bash
# Builds file-json. Usage: scripts/build.sh [release|sanitize]
#   release   optimised service binary only        -> build/release/file-json
#   sanitize  everything, tests included, under AddressSanitizer and UndefinedBehaviorSanitizer
#                                                   -> build/sanitize/file-json
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DFILE_JSON_TESTS=OFF) ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DFILE_JSON_SANITIZE=ON) ;;
  *) echo "usage: $0 [release|sanitize]" >&2; exit 2 ;;
esac

cmake -G Ninja -S . -B "build/$kind" "${flags[@]}" >/dev/null
cmake --build "build/$kind"
