#!/usr/bin/env bash
# `larkspan webhooks listen` under a crowd: 200 idle and 40 trickling sockets (a request head
# one byte a second) held open, each reopened as soon as the listener closes it, while 100
# signed deliveries are posted one at a time, alternately on a fresh connection and on a kept
# one (bench_listen_crowd does the work; see bench/listen_crowd.cpp). Goal: every delivery
# answered 200 within 1 s. Then the listener must stop on SIGTERM with exit 0.
# Usage: bench/listen_crowd.sh [build-dir] [idle] [trickling] [deliveries]
#        (default build/bench, 200, 40, 100)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
idle=${2:-200}
trickling=${3:-40}
deliveries=${4:-100}
bin=$build/bin
for program in larkspan bench_listen_crowd; do
  [ -x "$bin/$program" ] || { echo "listen_crowd: $bin/$program is missing (build the bench preset)" >&2; exit 1; }
done
work=$(mktemp -d)
listener=
cleanup() {
  if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

secret=whs_listen_crowd_$RANDOM$RANDOM
LARKSPAN_WEBHOOK_SECRET=$secret LARKSPAN_CONFIG_DIR=$work/config \
  "$bin/larkspan" webhooks listen -o json >"$work/lines" 2>"$work/listen.err" &
listener=$!
for _ in $(seq 100); do grep -q '^Listening on ' "$work/listen.err" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/^Listening on http:\/\/127.0.0.1://p' "$work/listen.err" | head -1)
[ -n "$port" ] || { echo "listen_crowd: the listener did not start" >&2; cat "$work/listen.err" >&2; exit 1; }

status=0
"$bin/bench_listen_crowd" "$port" "$secret" "$idle" "$trickling" "$deliveries" || status=$?
echo "listener: $(grep -c '"verified":true' "$work/lines") verified lines, $(grep -c '"status":408' "$work/lines") slow requests answered 408"
# SIGTERM: a job started in the background of a script has SIGINT ignored from the start.
kill -TERM "$listener"
stopped=0
wait "$listener" || stopped=$?
listener=
if [ "$stopped" -ne 0 ]; then
  echo "listen_crowd: the listener exited $stopped on SIGTERM" >&2
  status=1
fi
exit "$status"
