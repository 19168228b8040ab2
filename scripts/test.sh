#!/usr/bin/env bash
# Sets up a Debian machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
windows=${MARVANE_WINDOWS_TESTS:-1}
MARVANE_WINDOWS=$windows bash scripts/setup.sh
# The Windows edition first: cross-built, its unit tests run under Wine; the Linux tests below then
# include the session under Wine against its executables (MARVANE_WINDOWS_TESTS=0 leaves it out).
windows_bin=""
if [ "$windows" = 1 ]; then
  start=$SECONDS
  MARVANE_WINDOWS_BUILD="$PWD/build-win" bash scripts/windows.sh
  windows_bin="$PWD/build-win/bin"
  echo "test: the Windows build and its Wine tests took $((SECONDS - start)) s"
fi
build=${MARVANE_TEST_BUILD:-build-test}
# The test build trusts the committed test signing key, so tests can serve the real binary signed
# packages; a release build's key is its own setting (empty by default). Its service is a closed
# loopback port, so no test can reach the vendor's service by accident.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARVANE_SANITIZE=ON \
  -DMARVANE_UPDATE_PUBKEY="$(cat tests/fixtures/signing/test-signing.pub)" \
  -DMARVANE_SERVICE_BASE_URL=https://127.0.0.1:9 -DMARVANE_WINDOWS_BIN_DIR="$windows_bin" >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest -j"$(nproc)" --output-on-failure --timeout 300
cd ..
# The frame reader under libFuzzer, for a bounded time.
bash scripts/fuzz.sh "${MARVANE_FUZZ_SECONDS:-60}"
# The web interface in a real browser, against the binary just built.
MARVANE_BIN="$PWD/$build/bin/marvane" bash scripts/e2e.sh
