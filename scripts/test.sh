#!/usr/bin/env bash
# Everything CI checks, from a fresh machine: the packages, an optimised build with warnings as
# errors and its tests, then the sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer)
# and the same tests again.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/deps.sh
for preset in release asan; do
  echo "== $preset" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
