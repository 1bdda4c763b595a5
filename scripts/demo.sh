#!/usr/bin/env bash
# A short tour of larkspan against the project's local gateway: builds what is needed, then runs
# the commands one by one and shows what they print and how they exit.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target larkspan_exe larkspan-gateway >/dev/null
bin=$PWD/build/release/bin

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
"$bin/larkspan-gateway" --seed demo > "$demo_home/gateway.out" &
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

# A human-agent send waits until the person who typed it passes the check at the link; here
# curl stands in for that person's browser and presses the page's button.
printf '\n\033[1m$ larkspan messages human-agent --conversation ig#17841400000000002#5550001 ...\033[0m\n'
"$bin/larkspan" messages human-agent --conversation 'ig#17841400000000002#5550001' \
  --actor agent_mira --text 'Sorry for the wait: your order shipped today' >"$demo_home/hold.out" &
hold_pid=$!
for _ in $(seq 100); do grep -q '^verify_url' "$demo_home/hold.out" 2>/dev/null && break; sleep 0.05; done
link=$(awk '/^verify_url/ {print $2}' "$demo_home/hold.out")
curl -s -o /dev/null -d "secret=${link##*secret=}" "${link%%\?*}"
set +e
wait "$hold_pid"
code=$?
set -e
cat "$demo_home/hold.out"
printf '\033[2m(exit %d)\033[0m\n' "$code"
step messages list --conversation 'ig#17841400000000002#5550001' --direction outbound \
  --include-test --limit 2
step auth logout
