#!/usr/bin/env bash
# Start-up time and idle memory of the agent, beside Debian's syncthingtray, under one Xvfb.
#   - start: from process start to the first page's load-finished (the test agent prints LOADED);
#     syncthingtray: to its first X window.
#   - memory: resident set after 60 s idle with the window hidden: the agent process alone, and
#     its WebKit web processes separately.
# Usage: bench/startup/startup_bench.sh BUILD_DIR [IDLE_SECONDS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [IDLE_SECONDS]}
idle=${2:-60}
agent="$build/bin/zv_test_agent"
[ -x "$agent" ] || { echo "no $agent: build the target zv_test_agent" >&2; exit 2; }

work=$(mktemp -d /tmp/zv-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir -m 0700 "$work/home" "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" GTK_USE_PORTAL=0 NO_AT_BRIDGE=1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
# Proportional and private (unshared) sizes: the libraries the web processes share with the
# agent count once there, not in full for each process as in RSS.
pss_kib() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
uss_kib() { awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s + 0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
mib() { echo "$1/1024" | bc -l; }
now_ms() { date +%s%3N; }

# The agent.
start=$(now_ms)
"$agent" >"$work/agent.out" 2>"$work/agent.err" &
agent_pid=$!
pids+=("$agent_pid")
until grep -q '^LOADED' "$work/agent.out"; do
  kill -0 "$agent_pid" 2>/dev/null || { cat "$work/agent.err" >&2; exit 1; }
  sleep 0.005
done
agent_start=$(($(now_ms) - start))
wid=$(xdotool search --sync --name '^Zirora Vavizez$' | head -1)
xdotool windowunmap "$wid"
sleep "$idle"
agent_rss=$(rss_kib "$agent_pid") agent_pss=$(pss_kib "$agent_pid") agent_uss=$(uss_kib "$agent_pid")
web_rss=0
for child in $(pgrep -P "$agent_pid" || true); do web_rss=$((web_rss + $(rss_kib "$child"))); done

# syncthingtray, with its own home so it finds no earlier settings.
start=$(now_ms)
HOME="$work/home-tray" syncthingtray >/dev/null 2>&1 &
tray_pid=$!
pids+=("$tray_pid")
tray_start=-1
for _ in $(seq 400); do
  if xdotool search --pid "$tray_pid" >/dev/null 2>&1; then tray_start=$(($(now_ms) - start)); break; fi
  sleep 0.025
done
sleep "$idle"
tray_rss=$(rss_kib "$tray_pid") tray_pss=$(pss_kib "$tray_pid") tray_uss=$(uss_kib "$tray_pid")

echo "after ${idle} s idle, window hidden; sizes in MiB"
printf '%-16s %11s %8s %8s %8s %14s\n' program "start (ms)" RSS PSS USS "web procs RSS"
printf '%-16s %11s %8.1f %8.1f %8.1f %14.1f\n' zirora-vavizez "$agent_start" "$(mib "$agent_rss")" \
  "$(mib "$agent_pss")" "$(mib "$agent_uss")" "$(mib "$web_rss")"
printf '%-16s %11s %8.1f %8.1f %8.1f %14s\n' syncthingtray "$tray_start" "$(mib "$tray_rss")" \
  "$(mib "$tray_pss")" "$(mib "$tray_uss")" "-"
