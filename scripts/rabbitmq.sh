#!/usr/bin/env bash
# A private RabbitMQ broker for tests: its own port, node name, data folder and epmd, stopped by PID.
#
#   scripts/rabbitmq.sh start DIR [PORT]   starts a broker whose files live in DIR, waits until it
#                                          accepts publishes, writes DIR/port and DIR/url
#                                          (amqp://…) and prints the url; without PORT, on a free
#                                          port of its choosing
#   scripts/rabbitmq.sh ctl DIR ARGS…      runs rabbitmqctl against it (stop_app, start_app,
#                                          close_all_connections "why", …)
#   scripts/rabbitmq.sh stop DIR           stops the broker and its epmd
#
# A root-run node only answers rabbitmqctl with the same HOME, hence `ctl`.
set -euo pipefail

command=${1:?usage: rabbitmq.sh start|ctl|stop DIR …}
dir=${2:?usage: rabbitmq.sh start|ctl|stop DIR …}
shift 2

broker_env() {
  local port=$1
  export HOME=$dir RABBITMQ_NODENAME=test$port@localhost RABBITMQ_NODE_IP_ADDRESS=127.0.0.1 \
    RABBITMQ_NODE_PORT=$port RABBITMQ_DIST_PORT=$((port + 20000)) \
    ERL_EPMD_PORT=$((port - 1300)) ERL_EPMD_ADDRESS=127.0.0.1 \
    RABBITMQ_CONF_ENV_FILE=$dir/env.conf RABBITMQ_CONFIG_FILE=$dir/rabbitmq \
    RABBITMQ_ADVANCED_CONFIG_FILE=$dir/advanced.config \
    RABBITMQ_ENABLED_PLUGINS_FILE=$dir/enabled_plugins RABBITMQ_MNESIA_BASE=$dir/mnesia \
    RABBITMQ_LOG_BASE=$dir/log RABBITMQ_PID_FILE=$dir/beam.pid ERL_CRASH_DUMP=$dir/erl_crash.dump \
    RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
}

alive() { [[ -n ${1:-} ]] && kill -0 "$1" 2>/dev/null && [[ $(ps -o stat= -p "$1") != Z* ]]; }

stop_broker() {
  if [[ -f $dir/beam.pid ]] && alive "$(cat "$dir/beam.pid")"; then
    kill -TERM "$(cat "$dir/beam.pid")" 2>/dev/null || true
  fi
  local file pid
  for file in server.pid epmd.pid; do
    pid=$(cat "$dir/$file" 2>/dev/null || true)
    [[ $file == epmd.pid ]] && alive "$pid" && kill "$pid" 2>/dev/null
    for _ in $(seq 100); do alive "$pid" || break; sleep 0.1; done
    alive "$pid" && kill -9 "$pid" 2>/dev/null || true
  done
}

# Starts the broker on PORT and waits until it takes publishes; fails, with everything it started
# stopped and the node's reason on stderr, if it does not.
start_on() {
  local port=$1
  echo "$port" >"$dir/port"
  broker_env "$port"
  epmd -port "$ERL_EPMD_PORT" -address 127.0.0.1 >"$dir/epmd.out" 2>&1 </dev/null &
  echo $! >"$dir/epmd.pid"
  # The node registers with epmd as it starts: one not yet listening fails it ("nodistribution").
  for _ in $(seq 1 100); do
    epmd -port "$ERL_EPMD_PORT" -names >/dev/null 2>&1 && break
    sleep 0.1
  done
  /usr/lib/rabbitmq/bin/rabbitmq-server >"$dir/server.out" 2>&1 </dev/null &
  echo $! >"$dir/server.pid"
  url=amqp://guest:guest@127.0.0.1:$port
  local deadline=$((SECONDS + 60)) reason
  until amqp-publish -u "$url" -e amq.topic -r ready -b x 2>/dev/null; do
    if ((SECONDS > deadline)) || ! alive "$(cat "$dir/server.pid")"; then
      # The node's last words name the cause, e.g. a port already in use.
      reason=$(grep -m1 "Kernel pid terminated" "$dir/server.out" || tail -n 3 "$dir/server.out")
      stop_broker
      echo "rabbitmq.sh: the broker did not start on $port: $reason (see $dir/server.out)" >&2
      return 1
    fi
    sleep 0.1
  done
}

# A port that is free, as are the node's distribution port (+20000) and epmd port (-1300), all
# below the kernel's ephemeral range: there any outgoing connection may take one meanwhile.
free_broker_port() {
  python3 - <<'PICK'
import random, socket
with open("/proc/sys/net/ipv4/ip_local_port_range") as ranges:
    ephemeral_low = int(ranges.read().split()[0])
def bindable(port):
    with socket.socket() as probe:
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False
# Where the ephemeral range starts too low for that, the probes alone have to do.
highest = ephemeral_low - 20000 if ephemeral_low > 30000 else 40000
for _ in range(100):
    port = random.randrange(10000, highest)
    if all(bindable(p) for p in (port, port + 20000, port - 1300)):
        print(port)
        break
else:
    raise SystemExit("rabbitmq.sh: no free port")
PICK
}

case $command in
  start)
    mkdir -p "$dir"
    if [[ -n ${1:-} ]]; then
      start_on "$1" || exit 1
    else
      # A port found free can still be taken before the node binds it: then another one.
      for attempt in 1 2 3; do
        port=$(free_broker_port)
        start_on "$port" && break
        ((attempt < 3)) || exit 1
      done
    fi
    echo "$url" >"$dir/url"
    echo "$url"
    ;;
  ctl)
    broker_env "$(cat "$dir/port")"
    exec /usr/lib/rabbitmq/bin/rabbitmqctl "$@"
    ;;
  stop)
    [[ -f $dir/port ]] || exit 0
    stop_broker
    ;;
  *)
    echo "usage: rabbitmq.sh start|ctl|stop DIR …" >&2
    exit 2
    ;;
esac
