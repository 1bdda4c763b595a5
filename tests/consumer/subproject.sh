#!/bin/sh
# Configures tests/consumer/subproject (larkspan taken in with add_subdirectory) with a `git` on
# the PATH that records each call: the consumer's configure must not run git at all, since
# larkspan's build information would otherwise come from the consumer's repository.
# Usage: subproject.sh <larkspan source folder> <cmake>
set -eu
src=$1
cmake=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/shim"
printf '#!/bin/sh\necho "$*" >> "%s/git-calls"\nexit 1\n' "$work" > "$work/shim/git"
chmod 755 "$work/shim/git"
PATH="$work/shim:$PATH" "$cmake" -S "$src/tests/consumer/subproject" -B "$work/build" -G Ninja \
  -DLARKSPAN_SOURCE_DIR="$src" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"
  exit 1
}
if [ -e "$work/git-calls" ]; then
  echo "configure ran git:"
  cat "$work/git-calls"
  exit 1
fi
echo ok
