#!/usr/bin/env bash
# Installs what building, running and testing file-json need on Debian 12. Safe to run again:
# it only asks apt for packages that are missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache clang-tidy-19
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libsimdjson-dev libcurl4-openssl-dev librabbitmq-dev libcli11-dev libyaml-cpp-dev zlib1g-dev
  libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3-pytest python3-requests chromium
  prometheus python3-prometheus-client unzip libarchive-tools
  rabbitmq-server amqp-tools python3-pika
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
# The build fetches the API browser with npm; node may come from elsewhere than Debian.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update
"${sudo[@]}" apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
