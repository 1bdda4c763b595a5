#!/usr/bin/env bash
# Verifying a 1 MB captured delivery as a whole process: larkspan verify next to the floor,
# openssl dgst -sha256 -hmac over the same body, side by side in one hyperfine run. A capture of
# a few bytes beside them parts what each pays once (start, loading libcrypto) from what it pays
# per megabyte. The four are then timed again in turn, round after round; then one verification
# of a 64 KiB delivery in process next to a bare SHA-256 (bench_verify); and last, whether
# `larkspan --version` loads libcrypto or libcurl (it must not).
# Usage: bench/verify.sh [build-dir]   (default build/bench)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/bench}
bin=$build/bin
for tool in hyperfine openssl python3; do
  command -v "$tool" >/dev/null || { echo "verify: $tool is missing (scripts/deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

secret=whs_bench_secret
# A 1 MB event body signed now (the default tolerance holds for the run), saved as a capture
# for larkspan and as the signed text for openssl.
python3 - "$work" "$secret" <<'PY'
import hmac, hashlib, json, sys, time
work, secret = sys.argv[1], sys.argv[2]
head = '{"id":"evt_bench","type":"message.received","created":1756900000,"data":{"message":{"id":"mid_1","text":"'
tail = '"}}}'
t = int(time.time())
for name, size in (("", 1000 * 1000), ("small-", 0)):
    body = head + "x" * max(size - len(head) - len(tail), 2) + tail
    sig = hmac.new(secret.encode(), f"{t}.{body}".encode(), hashlib.sha256).hexdigest()
    json.dump({"headers": {"larkspan-signature": f"t={t},v1={sig}"}, "body": body},
              open(f"{work}/{name}capture.json", "w"))
    open(f"{work}/{name}body", "w").write(f"{t}.{body}")
PY

for capture in capture small-capture; do
  "$bin/larkspan" verify --secret "$secret" --file "$work/$capture.json" -q >/dev/null
done
hyperfine -N --warmup 10 --runs 100 --export-json "$build/verify.json" \
  -n "larkspan verify (1 MB capture)" \
  "$bin/larkspan verify --secret $secret --file $work/capture.json -q" \
  -n "openssl dgst -sha256 -hmac (1 MB)" \
  "openssl dgst -sha256 -hmac $secret $work/body" \
  -n "larkspan verify (small capture)" \
  "$bin/larkspan verify --secret $secret --file $work/small-capture.json -q" \
  -n "openssl dgst -sha256 -hmac (small)" \
  "openssl dgst -sha256 -hmac $secret $work/small-body"
python3 - "$build/verify.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
for what, mine, floor in (("1 MB", runs[0]["mean"], runs[1]["mean"]),
                          ("small", runs[2]["mean"], runs[3]["mean"])):
    print(f"{what}: larkspan verify {mine*1e3:.2f} ms, openssl {floor*1e3:.2f} ms: {mine/floor:.2f}x")
PY


# hyperfine runs each command's 100 runs in one block, and on a shared machine the blocks drift
# apart by more than the difference measured; the same four commands taken in turn, round after
# round, put the drift on all of them. Medians of ROUNDS rounds (default 200), of the wall time
# and of the processor time (user and system) of each run, which other work on the machine
# moves less.
python3 - "$bin/larkspan" "$work" "$secret" "${ROUNDS:-200}" <<'PY'
import os, statistics, sys, time
larkspan, work, secret, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
commands = []
for name in ("", "small-"):
    commands.append([larkspan, "verify", "--secret", secret, "--file", f"{work}/{name}capture.json", "-q"])
    commands.append(["openssl", "dgst", "-sha256", "-hmac", secret, f"{work}/{name}body"])
wall = [[] for _ in commands]
cpu = [[] for _ in commands]
null = os.open(os.devnull, os.O_WRONLY)
for _ in range(rounds):
    for i, command in enumerate(commands):
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            os.dup2(null, 1)
            os.dup2(null, 2)
            os.execvp(command[0], command)
        _, status, usage = os.wait4(pid, 0)
        wall[i].append(time.perf_counter() - start)
        cpu[i].append(usage.ru_utime + usage.ru_stime)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"verify: {' '.join(command)} failed")
for what, mine, floor in (("1 MB", 0, 1), ("small", 2, 3)):
    w = [statistics.median(wall[i]) for i in (mine, floor)]
    c = [statistics.median(cpu[i]) for i in (mine, floor)]
    print(f"{what}, in turn: larkspan verify {w[0]*1e3:.2f} ms, openssl {w[1]*1e3:.2f} ms: "
          f"{w[0]/w[1]:.2f}x (processor time {c[0]*1e3:.2f} against {c[1]*1e3:.2f} ms: "
          f"{c[0]/c[1]:.2f}x)")
PY

# In process, on one core, the repetitions interleaved so that the drift falls on both; medians
# of the processor time.
taskset -c 0 "$bin/bench_verify" --benchmark_repetitions=12 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$build/verify_bench.json"
python3 - "$build/verify_bench.json" <<'PY'
import json, sys
median = {b["run_name"]: b["cpu_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
          if b.get("aggregate_name") == "median"}
mine, floor = median["VerifyWebhook64KiB"], median["BareSHA256_64KiB"]
print(f"64 KiB in process: verify {mine/1e3:.1f} us, bare SHA-256 {floor/1e3:.1f} us: "
      f"{mine/floor:.2f}x")
PY

# A command that signs nothing and sends nothing loads neither library.
if LD_DEBUG=libs "$bin/larkspan" --version 2>&1 >/dev/null | grep -qE 'libcrypto|libcurl'; then
  echo "--version: loads libcrypto or libcurl" >&2
  exit 1
fi
echo "--version: loads neither libcrypto nor libcurl"
