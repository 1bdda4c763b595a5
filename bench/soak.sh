#!/usr/bin/env bash
# A bounded soak of one local gateway process (bench_soak does the work; see bench/soak.cpp):
#   1. 20,000 API calls over 50 keep-alive connections (pings, inbox, feed and thread pages,
#      replies), every answer a success: throughput, median and p99 latency;
#   2. 200 slow sockets (half send a request head one byte a second, half send nothing) held
#      open while 50 pings are made: each ping within 1 s;
#   3. a table of malformed requests over raw sockets, each answered 4xx at once;
#   4. the gateway's VmHWM and VmRSS (/proc) at start, after the load, while the slow sockets
#      are held and after they have closed: bounded.
# Then the gateway must still stop cleanly on SIGTERM (exit 0). Prints a summary; exits 1 when a
# goal is missed.
# Usage: bench/soak.sh [build-dir] [requests] [connections] [slow-sockets]
#        (default build/bench, 20000, 50, 200)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
requests=${2:-20000}
connections=${3:-50}
slow=${4:-200}
bin=$build/bin
command -v python3 >/dev/null || { echo "soak: python3 is missing" >&2; exit 1; }
for program in larkspan-gateway bench_soak; do
  [ -x "$bin/$program" ] || { echo "soak: $bin/$program is missing (build the bench preset)" >&2; exit 1; }
done
work=$(mktemp -d)
gateway=
cleanup() {
  if [ -n "$gateway" ]; then kill "$gateway" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Tidy, as every benchmark runs it; a large seed so that pages are full; a send budget that
# the replies of the load never reach.
"$bin/larkspan-gateway" --tidy --seed-messages 10000 --send-budget 1000000 \
  >"$work/gateway.out" 2>"$work/gateway.err" &
gateway=$!
for _ in $(seq 200); do [ -s "$work/gateway.out" ] && break; sleep 0.05; done
read -r port key < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1]))
print(d["base_url"].rsplit(":", 1)[1], d["api_key"])' "$work/gateway.out")

status=0
"$bin/bench_soak" "$port" "$key" "$gateway" "$requests" "$connections" "$slow" || status=$?

if kill -TERM "$gateway" 2>/dev/null; then
  stopped=0
  wait "$gateway" || stopped=$?
  gateway=
  if [ "$stopped" -ne 0 ]; then
    echo "soak: the gateway exited $stopped on SIGTERM" >&2
    status=1
  fi
else
  echo "soak: the gateway is gone" >&2
  status=1
fi
if [ -s "$work/gateway.err" ]; then
  echo "soak: the gateway wrote on standard error:" >&2
  head -20 "$work/gateway.err" >&2
fi
exit "$status"
