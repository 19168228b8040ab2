#!/usr/bin/env bash
# Browser tests of the embedded interface: the built binary (demo mode, and real mode against the
# simulated engine on a private Xvfb display) driven by headless Debian chromium through
# playwright-core (tests/e2e). Installs chromium, Xvfb and the node packages when missing.
#   MARVANE_BIN       the binary to test (default build/bin/marvane)
#   MARVANE_CHROMIUM  the browser (default /usr/bin/chromium)
# Extra arguments go to node's test runner, e.g. --test-name-pattern=Xbox.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bin=${MARVANE_BIN:-build/bin/marvane}
case $bin in /*) ;; *) bin=$root/$bin ;; esac
if [ ! -x "$bin" ]; then
  echo "e2e: no executable at $bin (build it first: cmake --build build --target marvane)" >&2
  exit 2
fi
export MARVANE_BIN=$bin

SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
apt_install() {
  echo "e2e: instalando $*"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@"
}
browser=${MARVANE_CHROMIUM:-/usr/bin/chromium}
[ -x "$browser" ] || apt_install chromium
[ -x /usr/bin/Xvfb ] || apt_install xvfb
if [ ! -x "$(dirname "$bin")/confirm_notice" ]; then
  echo "e2e: no confirm_notice beside $bin (build it first: cmake --build build --target confirm_notice)" >&2
  exit 2
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then apt_install nodejs npm; fi
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 11) ? 0 : 1)'; then
  echo "e2e: node $(node --version) is too old; the tests need node 20.11 or newer" >&2
  exit 2
fi

cd tests/e2e
if [ ! -d node_modules/playwright-core ]; then
  # the browser is Debian's: never let the package fetch one
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi

# TAP output ends with node's summary ("# pass N", "# fail N"); a failure makes the exit status non-zero
exec npm test --silent -- --test-reporter=tap --test-timeout=180000 "$@"
