#!/usr/bin/env bash
# A whole walk of the message feed: larkspan messages list --all against the local gateway seeded
# with N messages, in pages of 100, as a table and as JSON, next to
#   (a) the floor: one curl process fetching the same pages over one keep-alive connection, and
#   (b) what a user would otherwise write: a loop of curl and jq that prints the same table.
# Then the peak memory of the walk, as a table and as JSON, at M and 10M messages.
# Usage: bench/inbox_walk.sh [build-dir] [messages] [memory-messages]
#   (default build/bench, 10000, 30000)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
count=${2:-10000}
memory_count=${3:-30000}
bin=$build/bin
for tool in hyperfine curl jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "inbox_walk: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
gateway_pid=
cleanup() {
  [[ -n $gateway_pid ]] && kill "$gateway_pid" 2>/dev/null && wait "$gateway_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# --tidy: the plainest answers (whole-second UTC times, no escapes beyond the necessary, records
# as declared), so that runs compare like with like and the curl + jq script meets the same text.
start_gateway() {
  "$bin/larkspan-gateway" --tidy --seed-messages "$1" >"$work/gateway.out" &
  gateway_pid=$!
  for _ in $(seq 200); do [[ -s $work/gateway.out ]] && break; sleep 0.05; done
  base=$(jq -r .base_url "$work/gateway.out")
  key=$(jq -r .api_key "$work/gateway.out")
}
stop_gateway() { kill "$gateway_pid"; wait "$gateway_pid" 2>/dev/null || true; gateway_pid=; }

start_gateway "$count"
export LARKSPAN_BASE_URL=$base LARKSPAN_API_KEY=$key LARKSPAN_CONFIG_DIR=$work/config
# The key goes to curl through a file, never on a command line that ps would show.
printf 'header = "Authorization: Bearer %s"\n' "$key" >"$work/curl.cfg"

# The page URLs, found by one walk, so that the floor fetches exactly the same pages.
urls=()
cursor=
while :; do
  url="$base/v1/messages?limit=100${cursor:+&cursor=$cursor}"
  urls+=("$url")
  cursor=$(curl -s -K "$work/curl.cfg" "$url" | jq -r .data.next_cursor)
  [[ -z $cursor ]] && break
done
printf 'url = "%s"\noutput = "/dev/null"\n' "${urls[@]}" >>"$work/floor.cfg"

# The script a user would write: walk the cursors and print the same columns.
cat >"$work/walk.sh" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
cursor=
printf 'ID\tDIRECTION\tSENT_AT\tSENT_VIA\tACTOR\tMEDIA\tTEXT\n'
while :; do
  page=$(curl -s -K "$1" "$2/v1/messages?limit=100${cursor:+&cursor=$cursor}")
  jq -r '.data.messages[] | [.id, .direction, .sent_at, (.sent_via // "-"), (.actor_id // "-"),
    (if (.attachments // []) == [] then "-" else ([.attachments[].type] | join(",")) end),
    ((.text // "-") | gsub("[\r\n\t]"; " ") | if length > 60 then .[0:59] + "…" else . end)] | @tsv' <<<"$page"
  cursor=$(jq -r .data.next_cursor <<<"$page")
  [[ -z $cursor ]] && break
done | column -t -s $'\t'
SH
chmod +x "$work/walk.sh"

echo "walking $count messages in ${#urls[@]} pages of 100"
hyperfine -N --warmup 2 --runs 15 --export-json "$build/inbox_walk.json" \
  -n "curl (floor)" "curl -s -K $work/curl.cfg -K $work/floor.cfg" \
  -n "larkspan table" "$bin/larkspan messages list --all --limit 100" \
  -n "larkspan json" "$bin/larkspan messages list --all --limit 100 -o json" \
  -n "curl + jq script" "$work/walk.sh $work/curl.cfg $base"
python3 - "$build/inbox_walk.json" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
floor = runs["curl (floor)"]["median"]
script = runs["curl + jq script"]["median"]
print("\nmedian, ratio to the floor, and speed-up over curl + jq:")
for name, r in runs.items():
    m = r["median"]
    print(f"  {name:18s} {m*1000:8.1f} ms  {m/floor:5.2f}x floor  {script/m:5.2f}x faster than the script")
PY

stop_gateway

peak() {  # peak resident set of one walk, in MB
  /usr/bin/time -v "$bin/larkspan" messages list --all --limit 100 "$@" 2>&1 >/dev/null |
    awk -F: '/Maximum resident/ {printf "%.1f", $2/1024}'
}
echo
declare -A table json
for n in "$memory_count" $((memory_count * 10)); do
  start_gateway "$n"
  export LARKSPAN_BASE_URL=$base LARKSPAN_API_KEY=$key
  table[$n]=$(peak)
  json[$n]=$(peak -o json)
  stop_gateway
  echo "peak memory (MB) of the walk: table ${table[$n]}, json ${json[$n]} for $n messages"
done
big=$((memory_count * 10))
echo "10x the messages: table $(jq -n "${table[$big]} / ${table[$memory_count]} * 100 | round / 100")x," \
  "json $(jq -n "${json[$big]} / ${json[$memory_count]} * 100 | round / 100")x the memory"
