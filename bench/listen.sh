#!/usr/bin/env bash
# The local gateway delivers 1,000 message.received events to one `larkspan webhooks listen`,
# every signature verified. Prints the wall time from the first injected message to the last
# verified line, the listener's peak RSS (VmHWM in /proc), and the latency of GET /v1/ping
# measured all the while by curl in a loop (max and median): the API must keep answering while
# the delivery workers post.
# Usage: bench/listen.sh [build-dir] [events]   (default build/bench, 1000)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
events=${2:-1000}
bin=$build/bin
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "listen: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/larkspan-gateway" --allow-loopback-webhooks --tidy --seed demo >"$work/gateway.out" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/gateway.out" ] && break; sleep 0.05; done
read -r base key < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["base_url"], d["api_key"])' "$work/gateway.out")
export LARKSPAN_BASE_URL=$base LARKSPAN_API_KEY=$key LARKSPAN_CONFIG_DIR=$work/config

# The endpoint first (its secret is the listener's), at a placeholder until the listener is up.
created=$("$bin/larkspan" webhooks create --url http://127.0.0.1:9/placeholder \
  --events message.received -o json)
id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["endpoint"]["id"])' "$created")
secret=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["signing_secret"])' "$created")

LARKSPAN_WEBHOOK_SECRET=$secret "$bin/larkspan" webhooks listen -o json \
  >"$work/lines" 2>"$work/listen.err" &
listener=$!
pids+=($listener)
for _ in $(seq 100); do grep -q '^Listening on ' "$work/listen.err" 2>/dev/null && break; sleep 0.05; done
url=$(sed -n 's/^Listening on //p' "$work/listen.err" | head -1)
"$bin/larkspan" webhooks update "$id" --url "$url/hook" -q >/dev/null

# ping alone first, for a baseline on this machine as it is now.
for _ in $(seq 30); do
  curl -s -o /dev/null -w '%{time_total}\n' "$base/v1/ping" >>"$work/ping-idle"
done

# ping in a loop until the deliveries are done; each curl's own time_total, in seconds.
(
  while [ ! -e "$work/done" ]; do
    curl -s -o /dev/null -w '%{time_total}\n' "$base/v1/ping" >>"$work/ping" || true
  done
) &
pids+=($!)

start=$(date +%s.%N)
python3 - "$base" "$key" "$events" <<'PY'
import http.client, json, sys, threading, urllib.parse
base, key, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
u = urllib.parse.urlparse(base)
failed = []
# Four keep-alive connections, each injecting its share.
def inject(part):
    conn = http.client.HTTPConnection(u.hostname, u.port)
    for i in range(part, n, 4):
        body = json.dumps({"conversation_id": "ig#123#456", "text": f"bench message {i}"})
        conn.request("POST", "/_gateway/events/inbound", body,
                     {"Authorization": f"Bearer {key}", "Content-Type": "application/json"})
        r = conn.getresponse()
        r.read()
        if r.status != 200:
            failed.append(f"inject {i}: status {r.status}")
            return
threads = [threading.Thread(target=inject, args=(p,)) for p in range(4)]
for t in threads: t.start()
for t in threads: t.join()
if failed: sys.exit(failed[0])
PY
injected=$(date +%s.%N)
while [ "$(grep -c '"verified":true' "$work/lines" || true)" -lt "$events" ]; do
  if [ "$(wc -l <"$work/lines")" -ge "$events" ] && grep -q '"verified":false' "$work/lines"; then
    echo "listen: a delivery failed verification:" >&2
    grep '"verified":false' "$work/lines" | head -3 >&2
    exit 1
  fi
  sleep 0.01
done
end=$(date +%s.%N)
touch "$work/done"
rss=$(awk '/^VmHWM:/ {print $2}' "/proc/$listener/status")
# SIGTERM: a job started in the background of a script has SIGINT ignored from the start.
kill -TERM "$listener"
wait "$listener" || { echo "listen: the listener did not exit 0" >&2; exit 1; }

verified=$(grep -c '"verified":true' "$work/lines")
python3 - "$start" "$injected" "$end" "$verified" "$events" "$rss" "$work/ping-idle" "$work/ping" <<'PY'
import statistics, sys
start, injected, end = map(float, sys.argv[1:4])
verified, events, rss = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
print(f"deliveries verified: {verified} of {events}")
print(f"wall time: {end - start:.2f} s (injection alone {injected - start:.2f} s)")
print(f"listener peak RSS: {rss / 1024:.1f} MiB")
for label, path in (("ping, gateway idle", sys.argv[7]), ("ping during the run", sys.argv[8])):
    pings = sorted(float(x) * 1000 for x in open(path) if x.strip())
    if not pings:
        continue
    p99 = pings[min(len(pings) - 1, int(len(pings) * 0.99))]
    print(f"{label}: {len(pings)} requests, median {statistics.median(pings):.2f} ms, "
          f"p99 {p99:.2f} ms, max {pings[-1]:.2f} ms")
PY
