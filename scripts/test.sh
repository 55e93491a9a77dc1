#!/usr/bin/env bash
# The test command: installs what the build needs, builds and runs every test (inside a private
# test session), runs the C++ tests again under the sanitizers, builds the fuzz
# targets and gives each a short run, then the Windows test run when it exists. Exits non-zero
# when any step fails; ends with "N passed, N failed".
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
artifacts="$root/artifacts"
mkdir -p "$artifacts"
rm -f "$artifacts/tests.log" "$artifacts/tests-sanitize.log" "$artifacts/windows-tests.log"
export ZV_ARTIFACTS_DIR="$artifacts"

jobs=${ZV_BUILD_JOBS:-4}
fuzz_seconds=${ZV_FUZZ_SECONDS:-30}
passed=0
failed=0
failed_steps=()

# step <name> <command...>: runs one step and counts it.
step() {
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: passed ($((SECONDS - start)) s)"
    return 0
  fi
  failed=$((failed + 1))
  failed_steps+=("$name")
  echo "=== $name: FAILED ($((SECONDS - start)) s)"
  return 1
}

# logged <file> <command...>: keeps a chatty command's output in a file, shows its end on failure.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 && return 0
  tail -n 40 "$log"
  return 1
}

# teed <file> <command...>: shows a command's output and keeps it in a file too.
teed() {
  local log=$1
  shift
  "$@" 2>&1 | tee "$log"
}

# A fuzz run works on a copy of its seeds, so new inputs never land in the source tree.
run_fuzzer() {
  local exe=$1
  local name corpus work
  name=$(basename "$exe")
  corpus=$(cat "$exe.corpus" 2>/dev/null)
  work=$(mktemp -d "${TMPDIR:-/tmp}/zv-fuzz.XXXXXX")
  mkdir -p "$artifacts/fuzz"
  "$exe" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/fuzz/$name-" "$work" ${corpus:+"$corpus"} >"$artifacts/fuzz/$name.log" 2>&1
  local status=$?
  tail -n 15 "$artifacts/fuzz/$name.log"
  rm -rf "$work"
  return $status
}

step "install packages" scripts/install-deps.sh

# A failed build goes on with every other target (-k 0), and the tests still run, so one broken
# target does not hide the state of the rest.
if step "configure" logged "$artifacts/configure.log" cmake --preset default; then
  step "build" cmake --build --preset default -j "$jobs" -- -k 0
  step "tests" teed "$artifacts/tests.log" scripts/with-test-session.sh ctest --test-dir build --output-on-failure -j4
fi

# The unit, integration and window tests again under AddressSanitizer and UndefinedBehaviorSanitizer
# (the test preset leaves out the end-to-end, page-script and dev-server tests; see README).
if step "configure sanitize" logged "$artifacts/configure-sanitize.log" cmake --preset sanitize; then
  step "build sanitize" logged "$artifacts/build-sanitize.log" cmake --build --preset sanitize -j "$jobs" -- -k 0
  step "tests sanitize" teed "$artifacts/tests-sanitize.log" scripts/with-test-session.sh ctest --preset sanitize
fi

if step "configure fuzz" logged "$artifacts/configure-fuzz.log" cmake --preset fuzz; then
  step "build fuzz" cmake --build --preset fuzz -j "$jobs" -- -k 0
  for exe in build-fuzz/bin/fuzz_*; do
    [ -x "$exe" ] && [ -f "$exe" ] || continue
    step "fuzz $(basename "$exe")" run_fuzzer "$root/$exe"
  done
fi

if [ -f scripts/test-windows.sh ]; then
  step "windows tests" logged "$artifacts/windows-tests.log" bash scripts/test-windows.sh
fi

# The end of a long run is what gets read: it names what failed.
if [ "$failed" -gt 0 ]; then
  echo "=== failed steps: $(printf '%s; ' "${failed_steps[@]}")"
  for log in "$artifacts/tests.log" "$artifacts/tests-sanitize.log"; do
    [ -f "$log" ] && sed -n '/^The following tests FAILED:/,$p' "$log" | head -n 40
  done
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
