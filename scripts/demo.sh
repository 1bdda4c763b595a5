#!/usr/bin/env bash
# A short tour of larkspan against the project's local gateway: builds what is needed, then runs
# the commands one by one and shows what they print and how they exit.
# DEMO_PRESET=asan runs the same tour on the sanitizer build (leaks and undefined behaviour end
# a program with a report on its standard error).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/deps.sh
preset=${DEMO_PRESET:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target larkspan_exe larkspan-gateway larkspan_press_button \
  >/dev/null
bin=$PWD/build/$preset/bin

# A throwaway configuration folder: the demo never touches the user's own profiles.
demo_home=$(mktemp -d)
trap 'rm -rf "$demo_home"' EXIT
export LARKSPAN_CONFIG_DIR=$demo_home/config
unset LARKSPAN_API_KEY LARKSPAN_BASE_URL LARKSPAN_TENANT LARKSPAN_PROFILE

step() {
  printf '\n\033[1m$ larkspan %s\033[0m\n' "$*"
  set +e
  "$bin/larkspan" "$@"
  local code=$?
  set -e
  printf '\033[2m(exit %d)\033[0m\n' "$code"
}

# The local gateway on a free loopback port; its first line says where it listens.
# Local webhook endpoints are allowed (the hosted gateway takes only public HTTPS), and a failing
# delivery gives up after two quick attempts, so the tour shows the dead-letter queue at once.
"$bin/larkspan-gateway" --seed demo --allow-loopback-webhooks --delivery-backoff 0s \
  --delivery-attempts 2 > "$demo_home/gateway.out" &
gateway_pid=$!
trap 'kill "$gateway_pid" 2>/dev/null; wait "$gateway_pid" 2>/dev/null; rm -rf "$demo_home"' EXIT
for _ in $(seq 100); do [[ -s $demo_home/gateway.out ]] && break; sleep 0.05; done
ready=$(head -n 1 "$demo_home/gateway.out")
export LARKSPAN_BASE_URL=$(jq -r .base_url <<<"$ready")
api_key=$(jq -r .api_key <<<"$ready")
printf 'local gateway at %s\n' "$LARKSPAN_BASE_URL"

step
step version -o json
step --output json bogus
step version extra
step ping
step ping -o json
step ping --base-url http://127.0.0.1:1

# Log in with the gateway's key, piped on standard input as a secret manager would.
printf '\n\033[1m$ <key> | larkspan auth login\033[0m\n'
"$bin/larkspan" auth login <<<"$api_key"
step auth status
step conversations list --limit 5
step conversations get 'ig#123#456' --limit 3
step messages list --limit 5 --direction inbound
step messages get mid.demo-multiline -o yaml
step messages list --limit 0
step conversations erase 'ig#123#789' --yes

# Sending: a reply, a link and a local picture (uploaded first), a reaction, and a send outside
# the window, which the gateway refuses.
printf '\x89PNG\r\n\x1a\n demo picture' >"$demo_home/photo.png"
step messages reply --conversation 'ig#123#456' --text 'Thanks, we are on it'
step messages reply --conversation 'ig#123#456' --attachment image=https://example.com/menu.png \
  --attachment "image=@$demo_home/photo.png"
step attachments upload --conversation 'ig#123#456' --file "$demo_home/photo.png" -o json
step messages react --conversation 'ig#123#456' --message mid.demo-456-01 --emoji '❤'
step messages reply --conversation 'ig#17841400000000002#5550001' --text 'Are you still there?'
step messages reply --conversation 'ig#123#456' --text hi --attachment image=@./nowhere.png

# A human-agent send waits until the person who typed it passes the check at the link; here a
# headless Chromium opens the link and presses the page's button.
printf '\n\033[1m$ larkspan messages human-agent --conversation ig#17841400000000002#5550001 ...\033[0m\n'
"$bin/larkspan" messages human-agent --conversation 'ig#17841400000000002#5550001' \
  --actor agent_mira --text 'Sorry for the wait: your order shipped today' >"$demo_home/hold.out" &
hold_pid=$!
for _ in $(seq 100); do grep -q '^verify_url' "$demo_home/hold.out" 2>/dev/null && break; sleep 0.05; done
link=$(awk '/^verify_url/ {print $2}' "$demo_home/hold.out")
printf '\033[1m(the agent opens the link in a browser)\033[0m\n'
"$bin/larkspan_press_button" "$link" || curl -s -o /dev/null -d "secret=${link##*secret=}" "${link%%\?*}"
set +e
wait "$hold_pid"
code=$?
set -e
cat "$demo_home/hold.out"
printf '\033[2m(exit %d)\033[0m\n' "$code"
step messages list --conversation 'ig#17841400000000002#5550001' --direction outbound \
  --include-test --limit 2
# Webhooks: two endpoints, one still pointing nowhere (its deliveries fail), and a listener on
# this machine that verifies every delivery with both signing secrets and keeps each one.
say() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }
created=$("$bin/larkspan" webhooks create --url http://127.0.0.1:9/pending \
  --events message.received,test.event,account.disconnected -o json)
say "larkspan webhooks create --url http://127.0.0.1:9/pending --events ... -o json"
jq . <<<"$created"
endpoint=$(jq -r .endpoint.id <<<"$created")
secret=$(jq -r .signing_secret <<<"$created")
failing=$("$bin/larkspan" webhooks create --url http://127.0.0.1:9/closed \
  --events message.received -o json)
failing_id=$(jq -r .endpoint.id <<<"$failing")
failing_secret=$(jq -r .signing_secret <<<"$failing")
say "larkspan webhooks listen --secret \$SECRET --secret \$SECOND_SECRET --save captures &"
"$bin/larkspan" webhooks listen --secret "$secret" --secret "$failing_secret" \
  --save "$demo_home/captures" >"$demo_home/listen.out" 2>"$demo_home/listen.err" &
listen_pid=$!
for _ in $(seq 100); do [[ -s $demo_home/listen.err ]] && break; sleep 0.05; done
head -n 1 "$demo_home/listen.err"
listener=$(awk 'NR == 1 {print $3}' "$demo_home/listen.err")
step webhooks update "$endpoint" --url "$listener/"
step webhooks test "$endpoint"
# A message arrives from Instagram (the gateway's test hook plays Meta): both endpoints get it.
say "(a customer writes on Instagram)"
curl -s -o /dev/null -H "Authorization: Bearer $api_key" -H 'Content-Type: application/json' \
  -d '{"conversation_id":"ig#123#456","text":"Is the blue one back in stock?"}' \
  "$LARKSPAN_BASE_URL/_gateway/events/inbound"
for _ in $(seq 200); do
  "$bin/larkspan" webhooks deliveries list "$failing_id" -o json | jq -e 'all(.status == "dlq")' \
    >/dev/null && break
  sleep 0.05
done
step webhooks deliveries list "$failing_id"
step webhooks deliveries summary "$failing_id"
step webhooks update "$failing_id" --url "$listener/"
step webhooks deliveries replay-all "$failing_id" --from 1h
# A rotation: for a day both secrets sign, so the listener holding the old one still verifies.
step webhooks rotate "$endpoint" --yes
step webhooks test "$endpoint"
sleep 1
say "(what the listener printed)"
cat "$demo_home/listen.out"
kill -TERM "$listen_pid"
wait "$listen_pid" && printf '\033[2m(listener exit %d)\033[0m\n' 0
capture=$(ls "$demo_home"/captures/* | head -n 1)
say "larkspan verify --secret \$SECRET --file captures/$(basename "$capture") --tolerance 87600h"
set +e
"$bin/larkspan" verify --secret "$secret" --file "$capture" --tolerance 87600h
printf '\033[2m(exit %d)\033[0m\n' "$?"
set -e

# The workspace: a key made for a script and revoked, linked accounts, the audit trail of all of
# the above, the overview counts and a realtime ticket.
step keys create --label 'demo script'
new_key=$("$bin/larkspan" keys create --label 'one-off' -q)
new_key_id=$("$bin/larkspan" keys list -o json | jq -r '.[] | select(.label == "one-off") | .id')
step keys list
step keys revoke "$new_key_id" --yes
say "LARKSPAN_API_KEY=<the revoked key> larkspan conversations list --limit 1"
set +e
LARKSPAN_API_KEY=$new_key "$bin/larkspan" conversations list --limit 1
printf '\033[2m(exit %d)\033[0m\n' "$?"
set -e
step accounts list
step accounts disconnect 'messenger#104000000000002' --yes
step audit list --limit 6
step stats
step realtime ticket
step auth logout
