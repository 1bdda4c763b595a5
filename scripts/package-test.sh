#!/usr/bin/env bash
# The packages as a user gets them, from an optimised build that is already made (no second
# build): CPack makes larkspan_<version>_<arch>.deb and larkspan-dev_<version>_<arch>.deb,
# lintian checks both, and both are unpacked into a throwaway root. The unpacked program answers
# --version and pings the local gateway; the examples are built as an outside project against
# the unpacked development files (CMake package) and against a `cmake --install` prefix
# (pkg-config, plain and --static), then run against the same gateway.
# Usage: scripts/package-test.sh [build folder, build/release by default]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/release}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 20 s for a line matching $2 in file $1.
await() {
  for _ in $(seq 200); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "package-test: timed out waiting for \"$2\" in $1" >&2
  cat "$1" >&2 || true
  return 1
}

echo "== packages" >&2
version=$(sed -n 's/^#define LARKSPAN_VERSION "\(.*\)"$/\1/p' "$build/generated/larkspan/version.hpp")
arch=$(dpkg --print-architecture)
cpack --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
program_deb="$work/debs/larkspan_${version}_${arch}.deb"
dev_deb="$work/debs/larkspan-dev_${version}_${arch}.deb"
for deb in "$program_deb" "$dev_deb"; do
  dpkg-deb -f "$deb" Package Version Depends
  dpkg -x "$deb" "$work/root"
done
# With the informational tags too: a program built without Debian's hardening is only reported
# at that level, and is refused here all the same.
lintian --display-info --fail-on error "$program_deb" "$dev_deb" | tee "$work/lintian.log"
if grep -E ': hardening-' "$work/lintian.log" >&2; then
  echo "package-test: the program or the library lacks Debian's hardening" >&2
  exit 1
fi

echo "== the installed program" >&2
larkspan="$work/root/usr/bin/larkspan"
"$larkspan" --version
"$build/bin/larkspan-gateway" --allow-loopback-webhooks --delivery-backoff 0 >"$work/gateway.json" &
pids+=($!)
await "$work/gateway.json" base_url
export LARKSPAN_BASE_URL LARKSPAN_API_KEY LARKSPAN_CONFIG_DIR="$work/config"
LARKSPAN_BASE_URL=$(jq -r .base_url "$work/gateway.json")
LARKSPAN_API_KEY=$(jq -r .api_key "$work/gateway.json")
"$larkspan" ping

echo "== the examples, built against the installed development files" >&2
# The CMake package, from the unpacked larkspan-dev.
quiet() { "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log" >&2; return 1; }; }
quiet cmake -S examples -B "$work/examples" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" -DCMAKE_PREFIX_PATH="$work/root/usr"
quiet cmake --build "$work/examples"
# pkg-config, from a `cmake --install` prefix: a plain link and a --static one.
quiet cmake --install "$build" --prefix "$work/prefix" --component dev
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
export PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig"
for static in "" --static; do
  # shellcheck disable=SC2046,SC2086
  g++ -std=c++23 -O1 -Werror -o "$work/inbox$static" \
    examples/inbox.cpp $(pkg-config --cflags --libs $static larkspan)
done

echo "== the examples, run against the local gateway" >&2
# The receiver registers itself and stops after two events: the message that arrives and the
# reply that the inbox example sends to it.
"$work/examples/webhook_receiver" --count 2 >"$work/receiver.out" &
receiver=$!
pids+=("$receiver")
await "$work/receiver.out" "listening on"
# A message into the newest thread that can be answered: it becomes the newest thread of all,
# and the one the inbox example answers.
conversation=$(curl -fsS -H "Authorization: Bearer $LARKSPAN_API_KEY" \
  "$LARKSPAN_BASE_URL/v1/conversations?limit=5" |
  jq -r '[.data.conversations[] | select(.can_reply)][0].id')
curl -fsS -o /dev/null -H "Authorization: Bearer $LARKSPAN_API_KEY" \
  -H 'Content-Type: application/json' -d "{\"conversation_id\": \"$conversation\", \"text\": \"Where is my order?\"}" \
  "$LARKSPAN_BASE_URL/_gateway/events/inbound"
await "$work/receiver.out" "message.received"
"$work/examples/inbox" | tee "$work/inbox.out"
"$work/inbox--static" >/dev/null
wait "$receiver"
cat "$work/receiver.out"
grep -q "^replied to $conversation: " "$work/inbox.out"
grep -q "^message.sent .*conversation $conversation outbound" "$work/receiver.out"
echo "package-test: ok" >&2
