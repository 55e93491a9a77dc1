#!/usr/bin/env bash
# Runs one command inside a private test session and returns its exit code:
#   - a temporary HOME and XDG_RUNTIME_DIR (mode 0700), removed afterwards;
#   - a private D-Bus session bus with gnome-keyring's secrets component unlocked (Secret Service),
#     its address also in ZV_TEST_SESSION_BUS, the mark the keyring tests look for;
#   - an Xvfb display (1280x1024x24) on a free display number, exported as DISPLAY.
# Everything it starts is stopped before it returns.
# Usage: scripts/with-test-session.sh <command> [args...]
set -uo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi

# Inside the private bus: unlock the keyring, then run the command.
if [ "${ZV_TEST_SESSION_STAGE:-}" = "inner" ]; then
  unset ZV_TEST_SESSION_STAGE
  # Tests that write to the Secret Service run only on this bus (tests/support/session).
  export ZV_TEST_SESSION_BUS="$DBUS_SESSION_BUS_ADDRESS"
  # The daemon forks, registers org.freedesktop.secrets on this bus and ends with the bus.
  if ! printf 'secret' | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    echo "with-test-session: gnome-keyring-daemon could not be started" >&2
    exit 1
  fi
  "$@"
  exit $?
fi

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
session_dir=$(mktemp -d "${TMPDIR:-/tmp}/zv-session.XXXXXX") || exit 1
xvfb_pid=""

cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$session_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -m 0700 "$session_dir/home" "$session_dir/run"
chmod 0700 "$session_dir"
export HOME="$session_dir/home"
export XDG_RUNTIME_DIR="$session_dir/run"
# The XDG folders follow the temporary HOME.
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK ZV_TEST_SESSION_BUS

# Xvfb picks the first free display itself and writes its number to the given descriptor.
display_file="$session_dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >"$session_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$display_file" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-test-session: Xvfb did not start:" >&2
    cat "$session_dir/xvfb.log" >&2
    xvfb_pid=""
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$display_file" ]; then
  echo "with-test-session: Xvfb gave no display number" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"

ZV_TEST_SESSION_STAGE=inner dbus-run-session -- "$self" "$@"
status=$?
exit "$status"
