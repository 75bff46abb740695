# Helpers the benchmark scripts share; sourced, not run.

# Installs from Debian each PACKAGE whose COMMAND is missing: install_missing COMMAND:PACKAGE...
install_missing() {
  local missing=() pair
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# A port nothing listens on at the moment of asking.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits up to 10 s for something to listen on 127.0.0.1:PORT.
wait_port() {
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  return 1
}

# A field of /proc/PID/status in kB: status_kb PID VmHWM
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# The CPU time, user and system, that process PID has used so far, in milliseconds.
cpu_ms() {
  awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%d\n", ($12 + $13) * 1000 / tick }' \
    "/proc/$1/stat"
}

# Milliseconds per MB: per_mb MS BYTES
per_mb() { awk -v ms="$1" -v bytes="$2" 'BEGIN { printf "%.1f", ms / (bytes / 1e6) }'; }

# Starts what a service talks to: a private RabbitMQ broker in $work/broker, for the log records it
# ships once registered, and the platform stand-in serving the documents of folder $1 (its log in
# $work/stand-in.log). Sets broker_port and stand_in_port; the stand-in's PID goes into pids. The
# caller's clean-up kills pids and stops the broker (scripts/rabbitmq.sh stop "$work/broker").
start_platform() {
  bash scripts/rabbitmq.sh start "$work/broker" >/dev/null
  broker_port=$(cat "$work/broker/port")
  stand_in_port=$(free_port)
  python3 tests/platform/platform_stub.py --host 127.0.0.1 --port "$stand_in_port" --documents "$1" \
    >"$work/stand-in.log" 2>&1 &
  pids+=($!)
  wait_port "$stand_in_port"
}

# The service binary a bench runs: FILE_JSON_BIN, so that two builds can take turns, or else the
# release build, built here. Sets bin.
release_binary() {
  if [ -n "${FILE_JSON_BIN:-}" ]; then
    bin=$FILE_JSON_BIN
  else
    bash scripts/build.sh release >/dev/null
    bin=build/release/file-json
  fi
}

# The clean-up of a bench that called start_platform: kills pids and $service (if set), stops the
# broker and removes $work.
stop_platform() {
  for pid in "${pids[@]}" ${service:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  bash scripts/rabbitmq.sh stop "$work/broker" || true
  rm -rf "$work"
}
