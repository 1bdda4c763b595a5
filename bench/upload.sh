#!/usr/bin/env bash
# Uploads stream: the peak memory of larkspan attachments upload for a 25 MB file next to the
# same command for a 1 MB file, and its time for the 25 MB file next to curl -F posting the
# same file to the same storage endpoint, side by side in one hyperfine run against the local
# gateway.
# Usage: bench/upload.sh [build-dir]   (default build/bench)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
bin=$build/bin
for tool in hyperfine curl jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "upload: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
gateway_pid=
cleanup() {
  [[ -n $gateway_pid ]] && kill "$gateway_pid" 2>/dev/null && wait "$gateway_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Uploads are ready at once and the send budget never bites: only the transfer is measured.
"$bin/larkspan-gateway" --tidy --seed demo --upload-delay 0s >"$work/gateway.out" &
gateway_pid=$!
for _ in $(seq 200); do [[ -s $work/gateway.out ]] && break; sleep 0.05; done
base=$(jq -r .base_url "$work/gateway.out")
key=$(jq -r .api_key "$work/gateway.out")
export LARKSPAN_BASE_URL=$base LARKSPAN_API_KEY=$key LARKSPAN_CONFIG_DIR=$work/config
printf 'header = "Authorization: Bearer %s"\n' "$key" >"$work/curl.cfg"
conversation='ig#123#456'

head -c $((1 << 20)) /dev/urandom >"$work/small.mp4"
head -c $((25 * 1000 * 1000)) /dev/urandom >"$work/large.mp4"

# The floor: curl -F posting the file to storage, and nothing else. Each run needs an upload of
# its own, which hyperfine's --prepare asks for (curl + jq) outside the timed part, writing the
# storage URL and form fields as a curl config file. larkspan's time covers all three steps.
cat >"$work/prepare.sh" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
cfg=$1 base=$2 file=$3 conversation=$4 out=$5
size=$(stat -c %s "$file")
upload=$(curl -s -K "$cfg" -H 'Content-Type: application/json' \
  -d "{\"content_type\":\"video/mp4\",\"conversation_id\":\"$conversation\",\"filename\":\"large.mp4\",\"size\":$size}" \
  "$base/v1/attachments/uploads" | jq -c .data.upload)
{
  printf 'url = "%s"\noutput = "/dev/null"\nfail\nsilent\n' "$(jq -r .url <<<"$upload")"
  jq -r '.fields | to_entries | sort_by(.key)[] | "form = \"\(.key)=\(.value)\""' <<<"$upload"
  printf 'form = "file=@%s;type=video/mp4"\n' "$file"
} >"$out"
SH
chmod +x "$work/prepare.sh"

echo "== time: 25 MB upload; larkspan (all three steps) next to curl -F (the storage post alone)"
hyperfine --warmup 2 --runs 15 -N \
  -n larkspan "$bin/larkspan attachments upload --conversation $conversation --file $work/large.mp4 -q" \
  --prepare "$work/prepare.sh $work/curl.cfg $base $work/large.mp4 $conversation $work/form.cfg" \
  -n 'curl -F' "curl -K $work/form.cfg"

echo "== peak memory (max RSS, KB)"
for f in small large; do
  /usr/bin/time -f "$f %M" "$bin/larkspan" attachments upload --conversation "$conversation" \
    --file "$work/$f.mp4" -q >/dev/null
done
