#!/bin/sh
# Installs the library's development files into a throwaway prefix and checks that they are the
# public face alone: no header of larkspan/private is among them, and one file that includes
# every installed header compiles against the installed headers only (a public header that
# included a private one would not find it).
# Usage: installed_headers.sh <build folder> <larkspan source folder> <cmake> <c++ compiler>
set -eu
build=$1
src=$2
cmake=$3
cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" --component dev >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
headers="$work/prefix/include/larkspan"
[ -d "$headers" ] || { echo "no headers installed under $headers"; exit 1; }
for private in "$src"/larkspan/private/larkspan/private/*.hpp; do
  name=$(basename "$private")
  if [ -n "$(find "$work/prefix" -name "$name")" ]; then
    echo "private header installed: $name"
    exit 1
  fi
done
if [ -e "$headers/private" ]; then
  echo "the private folder was installed"
  exit 1
fi
for h in "$headers"/*.hpp; do
  echo "#include \"larkspan/$(basename "$h")\""
done >"$work/all.cpp"
"$cxx" -std=c++23 -fsyntax-only -I"$work/prefix/include" "$work/all.cpp" >"$work/compile.log" 2>&1 || {
  cat "$work/compile.log"
  exit 1
}
echo ok
