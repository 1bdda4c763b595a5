#!/bin/sh
# Reads built ELF files as Debian's hardening check (lintian) does: a program is bound at start
# with its relocations read-only afterwards (full RELRO) and has a stack protector, and calls the
# checked forms of the string and buffer functions; a static library has a stack protector. (A
# library need not call a checked form: the compiler writes one only where it can prove a
# buffer's size, and the library may have no such call. The flags are the whole build's, so the
# program's checked calls show them.)
# Usage: elf_hardening.sh program|library.a ...
set -eu
fail() {
  echo "$1: $2"
  exit 1
}
for elf in "$@"; do
  case $elf in
    *.a)
      nm -u "$elf" 2>/dev/null | grep -Eq ' __stack_chk_fail$' || fail "$elf" "no stack protector"
      continue
      ;;
  esac
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$elf" "no RELRO segment"
  readelf -dW "$elf" | grep -Eq 'FLAGS_1.* NOW' || fail "$elf" "symbols are bound lazily (no BIND_NOW)"
  symbols=$(readelf --dyn-syms -W "$elf")
  echo "$symbols" | grep -Eq ' __stack_chk_fail(@|$)' || fail "$elf" "no stack protector"
  echo "$symbols" | grep -Eq ' __[a-z0-9_]+_chk(@|$)' ||
    fail "$elf" "no checked (_FORTIFY_SOURCE) function is called"
done
echo ok
