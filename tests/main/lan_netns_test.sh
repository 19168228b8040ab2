#!/usr/bin/env bash
# The own console search through the real binary, inside two private network namespaces joined by a
# veth pair: the application in the first, a console stand-in answering SRCH probes in the second.
# Nothing is sent on this machine's own networks. Skipped (exit 77) where namespaces cannot be made.
# Usage: lan_netns_test.sh MARVANE_BIN SIM_ENGINE_DIR RESPONDER_PY
set -uo pipefail
bin=$1 sim=$2 responder=$3
tag=$$
probe=mvt-p-$tag
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null || ! ip netns add "$probe" 2>/dev/null; then
  echo "SKIP: network namespaces cannot be made here (needs root and iproute2)"
  exit 77
fi
ip netns del "$probe"
A=mvt-a-$tag B=mvt-b-$tag
tmp=$(mktemp -d)
app_pid="" resp_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$resp_pid" ] && kill "$resp_pid" 2>/dev/null
  wait 2>/dev/null
  ip netns del "$A" 2>/dev/null
  ip netns del "$B" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

ip netns add "$A" && ip netns add "$B" || exit 1
ip link add va-$tag netns "$A" type veth peer name vb-$tag netns "$B" || exit 1
ip -n "$A" link set lo up
ip -n "$B" link set lo up
ip -n "$A" link set va-$tag name eth-teste
ip -n "$A" addr add 10.77.0.1/24 dev eth-teste
ip -n "$A" link set eth-teste up
ip -n "$B" addr add 10.77.0.2/24 dev vb-$tag
ip -n "$B" link set vb-$tag up

start_responder() {
  ip netns exec "$B" python3 "$responder" PS5-Teste >"$tmp/resp.out" 2>&1 &
  resp_pid=$!
  for _ in $(seq 50); do grep -q ready "$tmp/resp.out" 2>/dev/null && return; sleep 0.1; done
  fail "responder did not start"
}
stop_responder() { kill "$resp_pid" 2>/dev/null; wait "$resp_pid" 2>/dev/null; resp_pid=""; }

# Starts the application in A with the engine's broadcast search answering nothing ($1: broadcast|all),
# asks it to search, and leaves the reply in $tmp/reply and its log in $tmp/data/tovra.log.
search() {
  local none=$1 data=$tmp/data rt=$tmp/rt
  rm -rf "$data" "$rt"; mkdir -p "$rt"
  ip netns exec "$A" env XDG_RUNTIME_DIR="$rt" DISPLAY= HOME="$tmp" SIM_ENGINE_DISCOVER_NONE="$none" \
    "$bin" --port=0 --data-dir="$data" --no-open --no-remote-log --stay --engine-dir="$sim" >"$tmp/app.out" 2>&1 &
  app_pid=$!
  local url=""
  for _ in $(seq 100); do url=$(head -n1 "$tmp/app.out" 2>/dev/null | grep -o 'http://127.0.0.1:[0-9]*/'); [ -n "$url" ] && break; sleep 0.1; done
  [ -n "$url" ] || { fail "no URL"; cat "$tmp/app.out"; return; }
  local token
  token=$(ip netns exec "$A" curl -s "$url" | grep -o '__TOVRA_TOKEN__="[0-9a-f]*"' | grep -o '[0-9a-f]\{64\}')
  ip netns exec "$A" curl -s -m 60 -X POST -H 'Content-Type: application/json' -H "X-TOVRA-Token: $token" \
    --data '{"manual_ip":""}' "${url}api/discover" >"$tmp/reply"
  ip netns exec "$A" curl -s "${url}api/state" >"$tmp/state"
  kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; app_pid=""
}
expect() {  # file, text, what
  grep -qF -- "$2" "$1" || { fail "$3: expected [$2] in $1"; cat "$1"; echo; }
}

start_responder
search broadcast
expect "$tmp/reply" '"ok":true' "asked again by address"
expect "$tmp/state" '"ip":"10.77.0.2"' "asked again by address"
expect "$tmp/data/tovra.log" "a busca própria achou PS5-Teste (10.77.0.2); pedindo ao motor pelo IP" "asked again by address"

search all
expect "$tmp/reply" 'O PS5 \"PS5-Teste\" respondeu em 10.77.0.2, mas o motor do Stravo não recebe a resposta.' "firewall"
stop_responder

search all
expect "$tmp/reply" 'Nenhum PS5 respondeu. Confira se ele está ligado' "nothing answers"
expect "$tmp/data/tovra.log" 'adaptadores: "eth-teste" /24' "nothing answers"

ip -n "$A" link set eth-teste down
ip -n "$A" link set eth-teste name nordlynx-test
ip -n "$A" link set nordlynx-test up
search all
expect "$tmp/reply" 'este PC está com uma VPN ligada (nordlynx-test)' "VPN"

if [ "$failures" -gt 0 ]; then echo "$failures failed"; exit 1; fi
echo "4 passed, 0 failed"
