#!/usr/bin/env bash
# Builds the agent aimed at the local dev server: plain HTTP on 127.0.0.1:PORT, with automation
# so that WebKitWebDriver can drive its window. Never a product build.
# Usage: scripts/build-dev-agent.sh <build-dir> <port>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
port=$2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZIRORA_AUTOMATION=ON -DZIRORA_SERVER_URL="http://127.0.0.1:$port" \
  -DZIRORA_BUILD_TESTS=OFF -DZIRORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j4
