#!/usr/bin/env python3
"""The unity-build check against a small fixture: clashing/ holds one of each kind of file-private
name defined in two files of a target (each must be reported, with both places); apart/ holds
what a reader of C++ text could mistake for one (names in comments, strings and raw strings,
members, locals, out-of-line definitions, constructors' brace initializers, tests, identical
aliases and using-declarations, overloads on each file's own types), and the same names in another target.
Usage: unity_check_test.py REPOSITORY"""
import subprocess
import sys
from pathlib import Path

root = Path(sys.argv[1]).resolve()
fixture = root / "tests/tools/unity_check"
check = root / "scripts/check-unity.py"


def run(*lists):
    return subprocess.run([sys.executable, str(check), *(str(fixture / l) for l in lists)],
                          capture_output=True, text=True)


def at(name, first, second):
    return (f"clashing: {name}: tests/tools/unity_check/clashing/first.cpp:{first}, "
            f"tests/tools/unity_check/clashing/second.cpp:{second}")


problems = []
quiet = run("apart.sources", "other.sources")
if quiet.returncode != 0 or quiet.stdout or quiet.stderr:
    problems.append(f"apart/ is reported (exit {quiet.returncode}):\n{quiet.stderr}")

want = [
    at("Clock", 28, 26),  # two aliases of different types
    at("IsEven", 24, 22),  # MATCHER and MATCHER_P
    at("Row", 14, 13),  # a definition and a forward declaration
    at("counter", 32, 29),  # static, and inside an anonymous namespace
    at("helper", 10, 7),  # anonymous and static functions
    at("kLimit", 36, 36),  # const and static constexpr in a named namespace
    at("kNames", 37, 36),  # the second declarator of a declaration
    at("lower", 20, 18),  # overloads on types both files know
    at("red", 18, 15),  # an unscoped enum's enumerator and a constant
    at("to_string", 42, 42),  # a using-declaration and a function
    "check-unity: 10 file-private name(s) defined in more than one file of a unity-built target "
    "(rename one, or share it through a header)",
]
loud = run("clashing.sources", "apart.sources", "other.sources")
got = loud.stderr.splitlines()
if loud.returncode != 1:
    problems.append(f"clashing/ exits {loud.returncode}, not 1")
for line in want:
    if line not in got:
        problems.append(f"missing: {line}")
for line in got:
    if line not in want:
        problems.append(f"unexpected: {line}")

if problems:
    print("\n".join(problems))
    sys.exit(1)
print("ok")
