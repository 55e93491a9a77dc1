#!/usr/bin/env bash
# Runs one command inside a private test session and returns its exit code:
#   - a network namespace of its own wherever the system allows one (as root, or else in a user
#     namespace that maps this user to root), with only the loopback up: whatever listens on the
#     machine's 127.0.0.1 (a developer's Syncthing on 8384, another test run) is out of reach, and
#     the session's own listeners are out of everyone else's. A mount namespace too where one can
#     be made, for a private X socket folder. Where no network namespace can be made (a default
#     container), the session shares the machine's network and says so. Marks for the tests:
#     ZV_TEST_SESSION_NETNS=own|shared and ZV_TEST_SESSION_USERNS=yes|no (yes: a user namespace,
#     where no user but root exists; see tests/support/session/other_user.hpp);
#   - a temporary HOME and XDG_RUNTIME_DIR (mode 0700), removed afterwards;
#   - a private D-Bus session bus with gnome-keyring's secrets component unlocked (Secret Service),
#     its address also in ZV_TEST_SESSION_BUS, the mark the keyring tests look for;
#   - an Xvfb display (1280x1024x24) on a display number that no other X server holds, exported as
#     DISPLAY.
# Everything it starts is stopped before it returns. With ZV_TEST_SESSION_LOG set to a file, the
# bus, the keyring and what the bus starts write there instead of to the command's terminal.
# Usage: scripts/with-test-session.sh <command> [args...]
#        scripts/with-test-session.sh --network   prints "own" or "shared": what a session started
#                                                 here gets (the rule the session itself follows)
set -uo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 <command> [args...] | --network" >&2
  exit 2
fi

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
stage="${ZV_TEST_SESSION_STAGE:-}"
# The namespaces the probe or the private stage runs in (one of namespace_choices below).
namespaces="${ZV_TEST_SESSION_NAMESPACES:-}"
unset ZV_TEST_SESSION_STAGE ZV_TEST_SESSION_NAMESPACES

# Last stage, inside the private bus: unlock the keyring, then run the command.
if [ "$stage" = "inner" ]; then
  # Tests that write to the Secret Service run only on this bus (tests/support/session).
  export ZV_TEST_SESSION_BUS="$DBUS_SESSION_BUS_ADDRESS"
  # The daemon forks and registers org.freedesktop.secrets on this bus. It keeps no copy of the
  # terminal (descriptors 8 and 9 with a session log), which would hold the command's output open
  # after the session.
  if ! printf 'secret' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 8>&- 9>&-; then
    echo "with-test-session: gnome-keyring-daemon could not be started" >&2
    exit 1
  fi
  # It may return before its name is on the bus; the command starts once it is. The daemon
  # outlives the bus, so it is ended with the session: the bus tells its process.
  keyring_pid=""
  for _ in $(seq 1 100); do
    keyring_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}')
    [ -n "$keyring_pid" ] && break
    sleep 0.1
  done
  if [ -z "$keyring_pid" ]; then
    echo "with-test-session: gnome-keyring-daemon did not take org.freedesktop.secrets on the bus" >&2
    exit 1
  fi
  trap 'kill "$keyring_pid" 2>/dev/null' EXIT
  # With a session log, the command gets back the terminal kept on descriptors 8 and 9.
  if [ -n "${ZV_TEST_SESSION_LOG:-}" ]; then
    exec 1>&8 2>&9 8>&- 9>&-
  fi
  "$@"
  exit $?
fi

# Inside the new namespaces: the loopback up, and with a mount namespace X's socket folder
# private, so that no program outside reaches the session's display through it.
private_network() {
  ip link set lo up || return 1
  [[ "$namespaces" == *--mount* ]] || return 0
  if [ ! -d /tmp/.X11-unix ]; then
    mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix || return 1
  fi
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
}

if [ "$stage" = "probe" ]; then
  private_network
  exit $?
fi

# The namespaces to ask for, best first: a whole machine gives network and mount namespaces (as
# root, or in a user namespace where this user is root); a build chroot, whose root is no mount
# point, gives a network namespace alone; a filter may refuse mount namespaces only.
namespace_choices=("--mount --net" "--user --map-root-user --mount --net" "--net" "--user --map-root-user --net")

# The first choice whose namespaces can be made and set up here, or nothing. The probe runs the
# same setup as the session (ip comes from iproute2).
namespaces_allowed() {
  local choice
  for choice in "${namespace_choices[@]}"; do
    # $choice is split into its options on purpose.
    if ZV_TEST_SESSION_STAGE=probe ZV_TEST_SESSION_NAMESPACES=$choice unshare $choice -- "$self" true 2>/dev/null; then
      echo "$choice"
      return 0
    fi
  done
  return 1
}

if [ "$1" = "--network" ]; then
  if namespaces_allowed >/dev/null; then echo own; else echo shared; fi
  exit 0
fi

if [ "$stage" = "private" ]; then
  if ! private_network; then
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
  # First stage, on the machine: into namespaces of our own where the system allows them.
  if namespaces=$(namespaces_allowed); then
    ZV_TEST_SESSION_STAGE=private ZV_TEST_SESSION_NAMESPACES=$namespaces exec unshare $namespaces -- "$self" "$@"
  fi
  echo "with-test-session: no network namespace can be made here, so the session shares the" \
    "machine's network: the tests that start the agent's Syncthing need 127.0.0.1:8384 free," \
    "and another test run on this machine may meet this one" >&2
  # Asked of the kernel's socket table, not by a connection: a connection would reach whatever
  # listens there, a squatter that a test running beside this session counts connections on.
  if [ -n "$(ss -Htln 'sport = :8384' 2>/dev/null)" ]; then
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

# The display: the first number that no X server holds, as the lock files and socket files in
# /tmp tell (Xvfb's own choice of a free display looks only at the abstract sockets, which a
# network namespace has apart, and it would then replace another server's socket file). Xvfb takes
# the lock itself, so a server that took the number meanwhile makes it end, and the next is tried.
xvfb_log="$session_dir/xvfb.log"
start_display() {
  local number
  for number in $(seq 0 999); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >"$xvfb_log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
      if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=""
        break
      fi
      # Its socket is there once it listens; a client that connects earlier waits to be served.
      if [ -S "/tmp/.X11-unix/X$number" ]; then
        export DISPLAY=":$number"
        return 0
      fi
      sleep 0.1
    done
    [ -n "$xvfb_pid" ] && break
  done
  echo "with-test-session: Xvfb did not start:" >&2
  cat "$xvfb_log" >&2
  return 1
}
start_display || exit 1

if [ -n "${ZV_TEST_SESSION_LOG:-}" ]; then
  ZV_TEST_SESSION_STAGE=inner dbus-run-session -- "$self" "$@" 8>&1 9>&2 >>"$ZV_TEST_SESSION_LOG" 2>&1
else
  ZV_TEST_SESSION_STAGE=inner dbus-run-session -- "$self" "$@"
fi
status=$?
exit "$status"
