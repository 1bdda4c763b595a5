#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ file does not follow .clang-format.
# One clang-format process for the whole tree: a process per file costs ten times as much.
# To fix what it reports: clang-format -i <files>.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v clang-format >/dev/null || {
  echo "check-format: clang-format is missing (scripts/deps.sh installs it)" >&2
  exit 1
}
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h')
[[ ${#files[@]} -eq 0 ]] && exit 0
# One diagnostic per file is enough to name it.
if report=$(clang-format --dry-run --Werror --ferror-limit=1 -- "${files[@]}" 2>&1); then
  exit 0
fi
# Diagnostics start with "<file>:<line>:<col>: "; keep the names that are ours (a broken
# .clang-format is reported under its own name).
declare -A tracked
for f in "${files[@]}"; do tracked[$f]=1; done
bad=()
while IFS= read -r name; do
  [[ -n ${tracked[$name]:-} ]] && bad+=("$name")
done < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: (warning|error): .*/\1/p' <<<"$report" | sort -u)
if [[ ${#bad[@]} -eq 0 ]]; then
  # clang-format failed for another reason (a bad .clang-format, an unreadable file): show why.
  printf '%s\n' "$report" >&2
  exit 1
fi
echo "check-format: ${#bad[@]} file(s) do not follow .clang-format (fix: clang-format -i <file>):" >&2
printf '  %s\n' "${bad[@]}" >&2
exit 1
