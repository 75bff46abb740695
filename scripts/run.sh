#!/usr/bin/env bash
# Installs what is missing, builds the service and runs it until Ctrl-C.
#
# Beside it runs the platform stand-in (tests/platform), playing the discovery and storage
# services on 127.0.0.1:6011 (the default discovery.url) and serving the documents of examples/,
# so that the service registers and can load documents on this machine alone. Set
# FILE_JSON_STAND_IN=0 to run against a real platform instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh release

if [ "${FILE_JSON_STAND_IN:-1}" != 0 ]; then
  python3 tests/platform/platform_stub.py --host 127.0.0.1 --port 6011 --documents examples &
  stand_in=$!
  trap 'kill "$stand_in" 2>/dev/null || true' EXIT
  cat <<'TRY' >&2
Try, once the service listens (examples/users.json is served as the file "users.json"):
  curl -s localhost:6059/api/v1/get-columns -d '{"query_fields":[{"name":"file","value":"users.json"}]}'
  curl -s localhost:6059/api/v1/load-data -d '{"query_fields":[{"name":"file","value":"users.json"}],"columns":[{"Name":"id","Path":"0"},{"Name":"name","Path":"1"},{"Name":"score","Path":"4"}],"limit":2}'
TRY
fi
build/release/file-json run "$@"
