#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks the tree: the agent with a runnable
# syncthing beside it, the desktop entry under the application id, the icons.
#   installed_tree_test.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1 build=$2
root=$(mktemp -d /tmp/zv-install.XXXXXX)
trap 'rm -rf "$root"' EXIT
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}

prefix=/opt/zirora
DESTDIR="$root/fresh" "$cmake" --install "$build" --prefix "$prefix" >"$root/install.log" 2>&1 ||
  { cat "$root/install.log"; echo "FAILED: cmake --install"; exit 1; }
tree="$root/fresh$prefix"
check "the agent is installed" test -x "$tree/bin/zirora-vavizez"
check "syncthing is beside it" test -L "$tree/bin/syncthing"
version=$("$tree/bin/syncthing" --version 2>&1)
check "that syncthing runs (${version%% (*})" test "${version#syncthing v}" != "$version"
check "the desktop entry carries the application id" test -f "$tree/share/applications/voroz.zoderi.dorodaz.desktop"
check "no desktop entry under the old name" test ! -e "$tree/share/applications/zirora-vavizez.desktop"
for size in 16 24 32 48 64 128 256; do
  check "the ${size}-pixel icon" test -f "$tree/share/icons/hicolor/${size}x${size}/apps/zirora-vavizez.png"
done

# A second install over the first replaces its link; a real program in the link's place stays.
DESTDIR="$root/fresh" "$cmake" --install "$build" --prefix "$prefix" >"$root/install.log" 2>&1
check "a second install keeps a runnable syncthing" test -n "$("$tree/bin/syncthing" --version 2>/dev/null)"
mkdir -p "$root/taken$prefix/bin"
printf '#!/bin/sh\necho mine\n' >"$root/taken$prefix/bin/syncthing"
chmod +x "$root/taken$prefix/bin/syncthing"
DESTDIR="$root/taken" "$cmake" --install "$build" --prefix "$prefix" >"$root/install.log" 2>&1
check "a syncthing already installed is not replaced" test "$("$root/taken$prefix/bin/syncthing")" = mine

exit $failed
