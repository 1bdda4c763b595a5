#!/usr/bin/env python3
"""Checks that every place the licence is stated names the Apache License 2.0: the LICENSE file
at the root (the full text), the Debian copyright file in machine-readable form, the pkg-config
file and CPack's licence fields. Usage: licence_check.py SOURCE_DIR BUILD_DIR"""
import pathlib
import re
import sys

DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
COMMON_LICENCE = "/usr/share/common-licenses/Apache-2.0"


def paragraphs(text):
    """The copyright file's paragraphs as lists of (field, first line, continuation lines)."""
    out = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields = []
        for line in block.split("\n"):
            if line.startswith((" ", "\t")):
                if not fields:
                    raise ValueError(f"continuation line before any field: {line!r}")
                fields[-1][2].append(line[1:])
            elif ":" in line:
                name, value = line.split(":", 1)
                fields.append((name, value.strip(), []))
            else:
                raise ValueError(f"not a field: {line!r}")
        out.append(fields)
    return out


def field(paragraph, name):
    for n, value, rest in paragraph:
        if n.lower() == name.lower():
            return value, rest
    return None


def check(source, build):
    problems = []
    licence = (source / "LICENSE").read_text()
    if "Apache License" not in licence or "Version 2.0, January 2004" not in licence:
        problems.append("LICENSE is not the Apache License 2.0")
    elif len(licence.splitlines()) < 200:
        problems.append("LICENSE is not the whole text of the licence")
    common = pathlib.Path(COMMON_LICENCE)
    if common.exists() and common.read_text() != licence:
        problems.append(f"LICENSE differs from {COMMON_LICENCE}")

    copyright_text = (source / "cmake/debian/copyright").read_text()
    parsed = paragraphs(copyright_text)
    header, rest = parsed[0], parsed[1:]
    if (field(header, "Format") or ("",))[0] != DEP5_FORMAT:
        problems.append("the copyright file's first paragraph has no machine-readable Format")
    files = [p for p in rest if field(p, "Files")]
    standalone = {field(p, "License")[0]: p for p in rest if not field(p, "Files")
                  and field(p, "License")}
    everything = [p for p in files if field(p, "Files")[0] == "*"]
    if not everything:
        problems.append("the copyright file has no Files: * paragraph")
    for p in files:
        name = (field(p, "License") or ("",))[0]
        if not field(p, "Copyright"):
            problems.append(f"Files: {field(p, 'Files')[0]} has no Copyright")
        if not field(p, "License")[1] and name not in standalone:
            problems.append(f"licence {name!r} has neither text nor a License paragraph")
    if everything and field(everything[0], "License")[0] != "Apache-2.0":
        problems.append("Files: * is not under Apache-2.0")
    if "Apache-2.0" in standalone:
        text = "\n".join(field(standalone["Apache-2.0"], "License")[1])
        if COMMON_LICENCE not in text:
            problems.append(f"the Apache-2.0 paragraph does not refer to {COMMON_LICENCE}")
    if re.search(r"all rights reserved", copyright_text, re.I):
        problems.append("the copyright file still says all rights are reserved")

    if not re.search(r"^License: Apache-2.0$", (build / "larkspan.pc").read_text(), re.M):
        problems.append("larkspan.pc has no License: Apache-2.0")
    cpack = (build / "CPackConfig.cmake").read_text()
    if f'set(CPACK_RESOURCE_FILE_LICENSE "{source / "LICENSE"}")' not in cpack:
        problems.append("CPack's licence file is not LICENSE")
    if 'set(CPACK_RPM_PACKAGE_LICENSE "Apache-2.0")' not in cpack:
        problems.append("CPack's RPM licence is not Apache-2.0")
    return problems


if __name__ == "__main__":
    found = check(pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]))
    for problem in found:
        print(problem)
    print("ok" if not found else f"{len(found)} problem(s)")
    sys.exit(1 if found else 0)
