#!/usr/bin/env bash
# Runs each fuzzing target on its seed corpus in fuzz/corpus/<target>, with the dictionaries of
# fuzz/dict/ that fit it.
#   scripts/fuzz.sh --smoke       a fixed number of runs per target, from the sanitizer build
#                                 (the asan preset carries the targets: what `make test` does;
#                                 FUZZ_BUILT=1 takes the build as it is, as make test does while
#                                 its tests run from the same build)
#   scripts/fuzz.sh [seconds]     each target for that long (default 300; FUZZ_SECONDS too), from
#                                 the fuzz preset (optimised a little: more runs a second)
#   scripts/fuzz.sh --runs N      each target for N runs (FUZZ_RUNS too), from the fuzz preset
# FUZZ_TARGETS="duration config" runs only those.
# Inputs the fuzzer finds go to build/fuzz/corpus/<target>, never into the committed seeds;
# a crash is written to build/fuzz/crashes/ and ends the script with a failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
smoke=0
seconds=${FUZZ_SECONDS:-300}
runs=20000
long_runs=${FUZZ_RUNS:-}
case "${1:-}" in
  --smoke) smoke=1 ;;
  --runs) long_runs=${2:?--runs wants a number} ;;
  "") ;;
  *) seconds=$1 ;;
esac

preset=fuzz
[[ $smoke == 1 ]] && preset=asan
if [[ ${FUZZ_BUILT:-0} != 1 ]]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target fuzz_targets
fi
bin=build/$preset/bin
# Which dictionaries each target reads (libFuzzer takes one file: they are joined).
declare -A dicts=(
  [duration]=time [time_text]=time [time_arg]=time
  [config]=json [event]=json [json_strings]=json [storage_answer]=json [verify_capture]="json http"
  [pipeline]="json http time" [signature_header]=http
  [gateway_request_head]=http [gateway_multipart]=http
)
# The smoke run's count where a target is slow: the pipeline walks pages and retries per input.
declare -A smoke_runs=([pipeline]=5000)
mkdir -p build/fuzz/crashes
status=0
for seeds in fuzz/corpus/*/; do
  name=$(basename "$seeds")
  [[ -n ${FUZZ_TARGETS:-} && " $FUZZ_TARGETS " != *" $name "* ]] && continue
  target=$bin/fuzz_$name
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  args=(-artifact_prefix="build/fuzz/crashes/$name-" -print_final_stats=1 -rss_limit_mb=2048
    -timeout=10)
  if [[ -n ${dicts[$name]:-} ]]; then
    for d in ${dicts[$name]}; do cat "fuzz/dict/$d.dict"; done >"build/fuzz/$name.dict"
    args+=(-dict="build/fuzz/$name.dict")
  fi
  if [[ $smoke == 1 ]]; then
    args+=(-runs="${FUZZ_SMOKE_RUNS:-${smoke_runs[$name]:-$runs}}")
  elif [[ -n $long_runs ]]; then
    args+=(-runs="$long_runs")
  else
    args+=(-max_total_time="$seconds")
  fi
  log=build/fuzz/$name.log
  if "$target" "${args[@]}" "$work" "$seeds" >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    printf 'fuzz %-22s %12s runs %8s/s\n' "$name" "$execs" "$rate" >&2
  else
    echo "fuzz $name: FAILED (log: $log)" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
