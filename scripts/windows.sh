#!/usr/bin/env bash
# Builds the Windows edition with Debian's mingw-w64 and runs its tests under Wine:
#
#   bash scripts/windows.sh
#
# 1. scripts/setup.sh (asked for the Windows build) installs the cross compiler and Wine when
#    missing; scripts/windows-deps.sh builds (once, cached outside the tree) the static libraries
#    Debian does not ship for mingw.
# 2. Configures $MARVANE_WINDOWS_BUILD (default build-win) with cmake/mingw-w64.cmake and builds
#    marvane.exe, the simulated engine sim/stravo-engine.exe and the Windows test programs.
# 3. Runs those tests with ctest under Debian's Wine, in a fresh prefix in a temporary folder (removed
#    at the end), on a private Xvfb display when there is none.
#
# The session of the whole application under Wine is a Linux-side test (tests/windows/), run by the
# Linux test build when it is configured with -DMARVANE_WINDOWS_BIN_DIR=<this build>/bin.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${MARVANE_WINDOWS_BUILD:-$root/build-win}"
wine=/usr/lib/wine/wine64

MARVANE_WINDOWS=1 bash "$here/setup.sh"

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
# Now and then (about one test process in a hundred on a busy 2-core machine) a Wine process stalls,
# in a test that otherwise takes milliseconds or after its program has printed its result, until
# the time-out; the same test passes thousands of times in a row. A test that times out is run up to
# twice more; a test that fails is not repeated.
ctest_args=(--output-on-failure -j"${MARVANE_WINDOWS_JOBS:-2}" --repeat after-timeout:3)
# Window tests need a display: a private Xvfb when there is none.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a ctest "${ctest_args[@]}"
else
  ctest "${ctest_args[@]}"
fi
