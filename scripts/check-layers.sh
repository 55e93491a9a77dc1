#!/usr/bin/env bash
# The one-way layers: a file of a module includes only its own module and modules of lower rows.
# Prints `FILE:LINE: FROM includes TO ("TO/...")` for each include of src/ and config/ that goes up or
# sideways, and fails when there is one. Usage: scripts/check-layers.sh [SOURCE_ROOT] (default: this checkout).
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# Rows from the top down; the modules of one row never include each other. src/main.cpp counts as
# lib, src/shell/gtk and src/shell/headless as shell, config/ as config.
rows=(
  "lib"
  "commands"
  "shell"
  "state"
  "creds enrollment heartbeat syncthing updater config"
  "http json runtime platform"
  "base"
)

declare -A row_of
for i in "${!rows[@]}"; do
  for module in ${rows[$i]}; do row_of[$module]=$i; done
done

# Sets `from` to the module of the file $1 (empty for a file of no module).
module_of() {
  local path=$1
  case $path in
    config/*) from=config ;;
    src/main.cpp) from=lib ;;
    src/*/*) path=${path#src/}; from=${path%%/*} ;;
    *) from="" ;;
  esac
}

cd "$root"
[[ -d src ]] || { echo "check-layers: no src/ in $root" >&2; exit 2; }

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"(([^/"]+)/[^"]*)"'
failures=0
while IFS=: read -r file line text; do
  [[ $text =~ $include_re ]] || continue
  header=${BASH_REMATCH[1]}
  to=${BASH_REMATCH[2]}
  module_of "$file"
  [[ -n $from && $from != "$to" ]] || continue
  if [[ -z ${row_of[$from]+x} ]]; then
    echo "$file:$line: module $from is not in the table of layers"
    failures=$((failures + 1))
    continue
  fi
  if [[ -z ${row_of[$to]+x} ]]; then
    # A folder of src/ is a module and must have its row; any other folder is not a layer's business.
    if [[ -d src/$to ]]; then
      echo "$file:$line: module $to is not in the table of layers"
      failures=$((failures + 1))
    fi
    continue
  fi
  if ((row_of[$to] <= row_of[$from])); then
    echo "$file:$line: $from includes $to (\"$header\")"
    failures=$((failures + 1))
  fi
done < <(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' src config | sort -t: -k1,1 -k2,2n)

if ((failures > 0)); then
  echo "check-layers: $failures include(s) go up or sideways"
  exit 1
fi
echo "check-layers: every include goes down"
