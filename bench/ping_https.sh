#!/usr/bin/env bash
# A one-shot `larkspan ping` over HTTPS against `curl -s` fetching the same /v1/ping URL, as whole
# processes, each pair in one hyperfine run. The local gateway serves TLS with a certificate made
# here. Two ways of trusting it:
#   cert file:    SSL_CERT_FILE is the certificate for both, and curl gets it with --cacert;
#                 both load one small PEM file.
#   system store: the certificate joins a copy of the system's trust: larkspan reads the hashed
#                 folder (SSL_CERT_DIR: the system's hash links plus this certificate's), the way
#                 it reads /etc/ssl/certs by default; curl reads the system bundle plus this
#                 certificate (--cacert), the way it reads the bundle by default.
# Usage: bench/ping_https.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
bin=$build/bin
for tool in hyperfine curl openssl python3; do
  command -v "$tool" >/dev/null || { echo "ping_https: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
system_bundle=/etc/ssl/certs/ca-certificates.crt

work=$(mktemp -d)
gateway_pid=
cleanup() {
  if [[ -n $gateway_pid ]]; then
    kill "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# --tidy: the plainest answers, so that runs compare like with like.
"$bin/larkspan-gateway" --tidy --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" >"$work/ready" &
gateway_pid=$!
for _ in $(seq 200); do [[ -s $work/ready ]] && break; sleep 0.05; done
base=$(python3 -c 'import json, sys; print(json.loads(sys.stdin.readline())["base_url"])' <"$work/ready")
url=$base/v1/ping

# A configuration folder of no profiles: ping needs no key.
export LARKSPAN_CONFIG_DIR=$work/config
unset LARKSPAN_API_KEY LARKSPAN_BASE_URL LARKSPAN_TENANT LARKSPAN_PROFILE CURL_CA_BUNDLE \
  SSL_CERT_DIR SSL_CERT_FILE

# $1: name of the pair; the rest: curl's --cacert file. The trust variables are set by the caller.
compare() {
  local name=$1 cacert=$2
  "$bin/larkspan" ping --base-url "$base" >/dev/null ||
    { echo "ping_https: larkspan ping failed ($name)" >&2; exit 1; }
  curl -sf --cacert "$cacert" "$url" >/dev/null || { echo "ping_https: curl failed ($name)" >&2; exit 1; }
  echo "== $name"
  hyperfine -N --warmup 20 --runs 300 --export-json "$work/$name.json" \
    -n "larkspan ping" "$bin/larkspan ping --base-url $base" \
    -n "curl -s" "curl -s --cacert $cacert $url"
  cp "$work/$name.json" "$build/ping_https_$name.json"
}

SSL_CERT_FILE=$work/cert.pem compare cert-file "$work/cert.pem"

mkdir "$work/certs"
for link in /etc/ssl/certs/*.[0-9]; do ln -s "$link" "$work/certs/${link##*/}"; done
ln -s "$work/cert.pem" "$work/certs/$(openssl x509 -hash -noout -in "$work/cert.pem").0"
cat "$system_bundle" "$work/cert.pem" >"$work/bundle.pem"
SSL_CERT_DIR=$work/certs compare system-store "$work/bundle.pem"

python3 - "$build/ping_https_cert-file.json" "$build/ping_https_system-store.json" <<'PY'
import json, sys
print()
for path in sys.argv[1:]:
    name = path.rsplit("ping_https_", 1)[1][:-5]
    runs = {r["command"]: r for r in json.load(open(path))["results"]}
    ours, curl = runs["larkspan ping"]["median"], runs["curl -s"]["median"]
    verdict = "met" if ours <= 0.6 * curl else "missed"
    print(f"{name:13s} larkspan ping {ours*1000:6.2f} ms, curl -s {curl*1000:6.2f} ms (medians): "
          f"{ours/curl:.2f}x (goal: at most 0.60x, {verdict})")
PY
