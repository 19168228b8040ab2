#!/usr/bin/env bash
# Builds the Windows edition with Debian's mingw-w64 and runs its tests under Wine:
#
#   bash scripts/windows.sh
#
# 1. scripts/windows-deps.sh builds (once, cached outside the tree) the static libraries Debian does
#    not ship for mingw.
# 2. Configures $MARVANE_WINDOWS_BUILD (default build-win) with cmake/mingw-w64.cmake and builds what
#    builds for Windows so far.
# 3. Runs the tests with ctest under Debian's Wine, in a fresh prefix in a temporary folder (removed
#    at the end); no display is needed for these console tests.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${MARVANE_WINDOWS_BUILD:-$root/build-win}"
wine=/usr/lib/wine/wine64

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ! -x "$wine" ]; then
  as_root apt-get install -y -qq --no-install-recommends wine64
fi

prefix="$(bash "$here/windows-deps.sh" | tail -n1)"

wineprefix="$(mktemp -d "${TMPDIR:-/tmp}/marvane-wine.XXXXXX")"
cleanup() {
  # Ends only this prefix's wine server, then removes the prefix.
  WINEPREFIX="$wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$wineprefix"
}
trap cleanup EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARVANE_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DMARVANE_WINDOWS_DEPS="$prefix" \
  -DMARVANE_WINEPREFIX="$wineprefix" >/dev/null
cmake --build "$build" -j"${MARVANE_WINDOWS_JOBS:-2}"

# The prefix is made once before the tests, so parallel tests do not race to create it.
WINEPREFIX="$wineprefix" WINEDEBUG=-all "$wine" wineboot --init >/dev/null 2>&1 || true
cd "$build"
# Window tests need a display: a private Xvfb when there is none.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a ctest --output-on-failure -j"${MARVANE_WINDOWS_JOBS:-2}"
else
  ctest --output-on-failure -j"${MARVANE_WINDOWS_JOBS:-2}"
fi
