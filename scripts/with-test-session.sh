#!/usr/bin/env bash
# Runs one command inside a private test session and returns its exit code:
#   - network and mount namespaces of its own when the system allows them (as root, or else in a
#     user namespace that maps this user to root), with only the loopback up and a private X socket
#     folder: whatever listens on the machine's 127.0.0.1 (a developer's Syncthing on 8384,
#     another test run) is out of reach, and the session's own listeners and displays are out of
#     everyone else's. Marks for the tests: ZV_TEST_SESSION_NETNS=own|shared and
#     ZV_TEST_SESSION_USERNS=yes|no (yes: a user namespace, where no user but root exists; see
#     tests/support/session/other_user.hpp);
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

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
stage="${ZV_TEST_SESSION_STAGE:-}"
unset ZV_TEST_SESSION_STAGE

# Last stage, inside the private bus: unlock the keyring, then run the command.
if [ "$stage" = "inner" ]; then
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

# Inside new network and mount namespaces: the loopback up, and X's socket folder private. An X
# server tells a free display by its abstract socket, which each network namespace has apart;
# with the machine's /tmp/.X11-unix it would take a display number in use and replace that
# server's socket file there.
private_network_and_display() {
  ip link set lo up || return 1
  if [ ! -d /tmp/.X11-unix ]; then
    mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix || return 1
  fi
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
}

if [ "$stage" = "probe" ]; then
  private_network_and_display
  exit $?
fi

if [ "$stage" = "private" ]; then
  if ! private_network_and_display; then
    echo "with-test-session: the session's own network namespace could not be set up" >&2
    exit 1
  fi
  export ZV_TEST_SESSION_NETNS=own
  # Outside any user namespace every user id maps to itself.
  read -r inside outside count </proc/self/uid_map
  if [ "$inside $outside $count" = "0 0 4294967295" ]; then
    export ZV_TEST_SESSION_USERNS=no
  else
    export ZV_TEST_SESSION_USERNS=yes
  fi
else
  # First stage, on the machine: into namespaces of our own where the system allows them; the
  # probe runs the same setup (ip comes from iproute2).
  for namespaces in "--mount --net" "--user --map-root-user --mount --net"; do
    # $namespaces is split into its options on purpose.
    if ZV_TEST_SESSION_STAGE=probe unshare $namespaces -- "$self" true 2>/dev/null; then
      ZV_TEST_SESSION_STAGE=private exec unshare $namespaces -- "$self" "$@"
    fi
  done
  echo "with-test-session: no network namespace can be made here, so the session shares the" \
    "machine's network: the tests that start the agent's Syncthing need 127.0.0.1:8384 free," \
    "and another test run on this machine may meet this one" >&2
  # bash's /dev/tcp: a connection that succeeds means something listens there.
  if (exec 3<>/dev/tcp/127.0.0.1/8384) 2>/dev/null; then
    echo "with-test-session: 127.0.0.1:8384 is held by another program: those tests will fail" >&2
  fi
  export ZV_TEST_SESSION_NETNS=shared ZV_TEST_SESSION_USERNS=no
fi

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
