#!/usr/bin/env bash
# Everything CI checks, from a fresh machine: the packages, the formatting (first: it takes a
# second), an optimised build with warnings as errors (GCC), the committed command reference
# against it and its tests, then the sanitizer build (clang: AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer) and the same tests again, then each fuzzing target briefly from that
# same build. After the optimised build, its Debian packages are made, checked with lintian,
# unpacked and tried, and the examples are built against them. The benchmarks have a preset of
# their own and are not built here.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/deps.sh
echo "== format" >&2
bash scripts/check-format.sh
for preset in release asan; do
  echo "== $preset" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [[ $preset == release ]]; then
    # The committed reference must match the command tree; `make docs` rewrites it.
    echo "== reference" >&2
    build/release/bin/larkspan docs check
  fi
  ctest --preset "$preset"
  # The Debian packages and the examples, from the optimised build just made.
  if [[ $preset == release ]]; then
    bash scripts/package-test.sh build/release
  fi
done
echo "== fuzz (smoke)" >&2
bash scripts/fuzz.sh --smoke
