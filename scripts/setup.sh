#!/usr/bin/env bash
# Installs what building, running and testing Marvane needs on Debian, when missing.
set -euo pipefail
need=(build-essential cmake ninja-build ccache pkg-config
      nlohmann-json3-dev libboost-dev libcpp-httplib-dev libcurl4-openssl-dev libssl-dev libzip-dev zlib1g-dev libsystemd-dev dbus-daemon
      libfmt-dev libfreetype-dev fonts-dejavu-core libx11-dev libxext-dev libxrandr-dev libxtst-dev
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      clang-16 libclang-rt-16-dev xvfb xauth x11-utils curl python3 iproute2 unzip openssl)
# The Windows edition: Debian's mingw-w64 cross compiler with its zlib and libgcrypt, dpkg-source for
# the libraries built from Debian's source packages, and Wine to run the tests.
if [ "${MARVANE_WINDOWS:-0}" = 1 ]; then
  need+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev dpkg-dev wine64)
fi
if [ "${MARVANE_BROWSER_TESTS:-0}" = 1 ]; then need+=(chromium); command -v npm >/dev/null || need+=(nodejs npm); fi
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "setup: instalando ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
