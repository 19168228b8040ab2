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
wineserver=/usr/lib/wine/wineserver

# Setup first (it installs Xvfb among the rest), once: not again under the display below.
[ -n "${MARVANE_WINDOWS_UNDER_XVFB:-}" ] || MARVANE_WINDOWS=1 bash "$here/setup.sh"
# Window tests need a display: a private Xvfb when there is none. The whole script runs under it, so
# that Wine's desktop program, started with the prefix before the tests, has the display too.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  export MARVANE_WINDOWS_UNDER_XVFB=1
  exec xvfb-run -a bash "${BASH_SOURCE[0]}" "$@"
fi

prefix="$(bash "$here/windows-deps.sh" | tail -n1)"

wineprefix="$(mktemp -d "${TMPDIR:-/tmp}/marvane-wine.XXXXXX")"
cleanup() {
  # Ends only this prefix's wine server, then removes the prefix.
  WINEPREFIX="$wineprefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$wineprefix"
}
trap cleanup EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARVANE_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DMARVANE_WINDOWS_DEPS="$prefix" \
  -DMARVANE_WINEPREFIX="$wineprefix" >/dev/null
cmake --build "$build" -j"${MARVANE_WINDOWS_JOBS:-2}"

# The prefix is made first, and its server is let end (-w) so that everything Wine starts while making
# it has finished. Then one server runs for the whole test run (-p: it stays when no program is left,
# until cleanup ends it) with Wine's background programs started once, instead of the server of a
# fresh prefix ending seconds after wineboot and the next test starting a new one.
export WINEPREFIX="$wineprefix" WINEDEBUG=-all
"$wine" wineboot --init >/dev/null 2>&1 || true
"$wineserver" -w
"$wineserver" -p
"$wine" wineboot >/dev/null 2>&1 || true
cd "$build"
# A test that times out is run up to twice more, a safety net for a Wine process that stalls after
# printing its result (one to three tests a run did, before the server above was kept for the whole
# run and the Windows edition stopped using libgcrypt's entropy poll); a failing test is not repeated.
ctest_args=(--output-on-failure -j"${MARVANE_WINDOWS_JOBS:-2}" --repeat after-timeout:3)
ctest "${ctest_args[@]}"
