#!/usr/bin/env bash
# Start-up time of commands that make no request, against a C++ hello world from the same build
# and another CLI on the machine, in one hyperfine run. Usage: bench/startup.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
bin=$build/bin
for tool in hyperfine; do
  command -v "$tool" >/dev/null || { echo "startup: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
peers=()
if command -v gh >/dev/null; then peers+=(-n "gh --version" "gh --version"); fi
hyperfine -N --warmup 20 --runs 300 --export-json "$build/startup.json" \
  -n hello "$bin/bench_hello" \
  -n "larkspan --version" "$bin/larkspan --version" \
  -n "larkspan --help" "$bin/larkspan --help" \
  "${peers[@]}"
python3 - "$build/startup.json" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
base = runs["hello"]["median"]
print("\nmedian (ms) and ratio to hello:")
for name, r in runs.items():
    print(f"  {name:22s} {r['median']*1000:7.2f} ms  {r['median']/base:5.2f}x")
PY
