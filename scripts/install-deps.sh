#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need.
# Idempotent: apt-get update runs once, and only when something is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  # libraries of the agent
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev brotli libsodium-dev libzip-dev
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev libssl-dev
  # the synchronisation program run beside the agent
  syncthing
  # tests: unit, integration, fake servers, signing, keyring, display, web driver
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev minisign openssl
  dbus dbus-x11 gnome-keyring xvfb xauth x11-utils xdotool imagemagick webkit2gtk-driver
  python3 zip procps psmisc
  # the test session's own network namespace: unshare and setpriv (util-linux), mount, and ip to
  # bring its loopback up
  util-linux mount iproute2
  # the seccomp filter with which the session's test plays a build chroot and a container
  libseccomp-dev
  # the Linux update tests: Debian packages (dpkg-deb), a plain ar archive (ar), and a handler
  # registered for Debian packages (update-desktop-database)
  dpkg binutils desktop-file-utils
  # the page script's tests (node's built-in test runner)
  nodejs
  # fuzzing (libFuzzer needs clang 19 for libstdc++'s std::expected)
  clang-19 libclang-rt-19-dev
  # Windows cross build and its test run
  mingw-w64 wine64
  # the benchmark compares against this tray
  syncthingtray
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
