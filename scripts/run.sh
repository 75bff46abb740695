#!/usr/bin/env bash
# Installs what is missing, builds the service and runs it until Ctrl-C.
#
# Beside it runs the platform stand-in (tests/platform), playing the discovery and storage
# services on 127.0.0.1:6011 (the default discovery.url) and serving the documents of examples/,
# and, unless one already listens on 127.0.0.1:5672 (the default rabbit_mq address), a private
# RabbitMQ broker there that receives the shipped log records; so the service registers, ships its
# logs and loads documents on this machine alone. Set FILE_JSON_STAND_IN=0 to run against a real
# platform instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh release

if [ "${FILE_JSON_STAND_IN:-1}" != 0 ]; then
  python3 tests/platform/platform_stub.py --host 127.0.0.1 --port 6011 --documents examples &
  stand_in=$!
  broker_dir=
  trap 'kill "$stand_in" 2>/dev/null || true; [ -z "$broker_dir" ] || bash scripts/rabbitmq.sh stop "$broker_dir"' EXIT
  if ! (exec 3<>/dev/tcp/127.0.0.1/5672) 2>/dev/null; then
    broker_dir=$(mktemp -d /tmp/file-json-rabbitmq.XXXXXX)
    echo "Starting a RabbitMQ broker on 127.0.0.1:5672 (files in $broker_dir)…" >&2
    bash scripts/rabbitmq.sh start "$broker_dir" 5672 >/dev/null
    # Its only user is guest/guest; the setting has no password by default.
    export ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD=${ZENTAVORIX_PLUGIN_JSON_RABBIT_MQ_PASSWORD:-guest}
  fi
  cat <<'TRY' >&2
Try, once the service listens (examples/users.json is served as the file "users.json"):
  curl -s localhost:6059/api/v1/get-columns -d '{"query_fields":[{"name":"file","value":"users.json"}]}'
  curl -s localhost:6059/api/v1/load-data -d '{"query_fields":[{"name":"file","value":"users.json"}],"columns":[{"Name":"id","Path":"0"},{"Name":"name","Path":"1"},{"Name":"score","Path":"4"}],"limit":2}'
Watch the log records it ships once registered:
  amqp-consume -u amqp://guest:guest@127.0.0.1:5672 -e logstash -r 'logstash.#' cat
TRY
fi
build/release/file-json run "$@"
