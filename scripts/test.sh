#!/usr/bin/env bash
# Everything CI checks, from a fresh machine: the packages, the formatting and the file-private
# names of the unity builds (first: they take seconds), an optimised build with warnings as
# errors (GCC), the committed command reference against it and its tests, then the sanitizer
# build (clang: AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer) and the same
# tests again, then each fuzzing target briefly from that same build. After the optimised build,
# its Debian packages are made, checked with lintian, unpacked and tried, and the examples are
# built against them. The benchmarks have a preset of their own and are not built here.
#
# The optimised tests and the packages leave a core idle about half the time (they wait on
# processes and sockets), so they run while the sanitizer build compiles beside them at a lower
# priority, and the fuzzers' smoke runs go beside the sanitizer tests; the output of what ran
# beside is shown when both are done.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/deps.sh
echo "== format" >&2
bash scripts/check-format.sh
# Two file-private definitions of one name in a unity-built target (configures the release
# preset to learn each target's sources; a second or two).
echo "== file-private names" >&2
python3 scripts/check-unity.py

# A fresh build has no timings of its own yet: the committed ones let ctest start the longest
# tests first, so that no long test starts last and runs alone.
run_tests() {
  local timings=build/$1/Testing/Temporary/CTestCostData.txt
  if [[ ! -f $timings ]]; then
    mkdir -p "${timings%/*}"
    cp "tests/timings/$1.txt" "$timings"
  fi
  ctest --preset "$1"
}

echo "== release" >&2
cmake --preset release >/dev/null
cmake --build --preset release
# The committed reference must match the command tree; `make docs` rewrites it.
echo "== reference" >&2
build/release/bin/larkspan docs check

# Runs a command in the background with its output held in a file; `collect` waits for it,
# prints the output and answers with its status.
beside() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  beside_pid=$!
}
collect() {
  local status=0
  wait "$1" || status=$?
  cat "$2"
  return "$status"
}
release_checks() {
  run_tests release && bash scripts/package-test.sh build/release
}

echo "== release tests and packages (output below), beside the asan build" >&2
beside build/release-checks.log release_checks
checks_pid=$beside_pid
echo "== asan" >&2
cmake --preset asan >/dev/null
build_status=0
nice -n 10 cmake --build --preset asan || build_status=$?
echo "== release tests and packages" >&2
collect "$checks_pid" build/release-checks.log
((build_status == 0)) || exit "$build_status"

# The fuzzers' smoke runs use one core, at a lower priority: the sanitizer tests leave some of
# the other idle.
beside build/fuzz-smoke.log env FUZZ_BUILT=1 nice -n 10 bash scripts/fuzz.sh --smoke
smoke_pid=$beside_pid
echo "== asan tests" >&2
tests_status=0
run_tests asan || tests_status=$?
echo "== fuzz (smoke)" >&2
collect "$smoke_pid" build/fuzz-smoke.log
exit "$tests_status"
