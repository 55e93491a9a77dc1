#!/usr/bin/env bash
# The agent's main job on this machine: install what is missing, build the agent against the
# local dev server, start the dev server (with its own Syncthing) and the agent.
#  - With a display: sign in with the demo account printed below; Ctrl-C stops everything.
#  - Without one (or with CI=true): a private Xvfb session walks the main job by itself (sign in,
#    choose a folder, start, write a file, see it arrive at the service), printing each step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${ZV_DEV_PORT:-18470}
python=/usr/bin/python3
[ -x "$python" ] || python=python3

# The chatter of installing and building goes to log files; a failing step shows its end.
logs="$root/artifacts/run"
mkdir -p "$logs"
logged() {  # logged <file> <command...>
  local log=$1
  shift
  "$@" >"$log" 2>&1 && return 0
  tail -n 40 "$log" >&2
  echo "==> failed; the whole output is in $log" >&2
  return 1
}

echo "==> installing the Debian packages the agent needs (log: $logs/install-deps.log)"
logged "$logs/install-deps.log" bash "$root/scripts/install-deps.sh"
echo "==> building the agent against http://127.0.0.1:$port in build-dev (log: $logs/build.log)"
logged "$logs/build.log" "$root/scripts/build-dev-agent.sh" "$root/build-dev" "$port"
agent="$root/build-dev/bin/zirora-vavizez"

if [ -z "${DISPLAY:-}" ] || [ "${CI:-}" = true ]; then
  echo "==> no display: walking the main job under Xvfb (the session's bus and keyring log: $logs/session.log)"
  : >"$logs/session.log"
  ZV_TEST_SESSION_LOG="$logs/session.log" exec "$root/scripts/with-test-session.sh" "$python" "$root/tests/e2e/e2e.py" walk \
    --agent "$agent" --port "$port" --artifacts "$root/artifacts/run"
fi

state=$(mktemp -d "${TMPDIR:-/tmp}/zv-dev.XXXXXX")
server_pid=""
agent_pid=""
st_home="${XDG_CONFIG_HOME:-$HOME/.config}/zoderi/zirora-vavizez/config/syncthing"
cleanup() {
  trap - EXIT INT TERM
  echo "==> stopping"
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  # The agent leaves its Syncthing running when it ends; this run started it, so stop it.
  "$python" -c 'import sys; sys.path.insert(0, sys.argv[1]); import stack; stack.kill_leftovers(sys.argv[2])' \
    "$root/tests/e2e" "$st_home" || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "==> starting the dev server and its Syncthing"
"$python" "$root/tools/dev-server/dev_server.py" --port "$port" --state-dir "$state/server" \
  --ready-file "$state/ready.json" &
server_pid=$!
for _ in $(seq 1 300); do
  [ -s "$state/ready.json" ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "the dev server did not start" >&2; exit 1; }
  sleep 0.2
done
# The agent's Syncthing, when it has no home yet, gets one that talks over loopback only.
if [ ! -e "$st_home/config.xml" ]; then
  "$python" "$root/tools/dev-server/syncthing_home.py" --home "$st_home" \
    --listen-port "$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
fi
echo "==> starting the agent: sign in with the demo account above; Ctrl-C stops everything"
"$agent" &
agent_pid=$!
wait "$agent_pid" || true
agent_pid=""
