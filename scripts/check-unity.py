#!/usr/bin/env python3
"""Fails, naming the target, the name and the files, when two files of one unity-built target
define the same file-private name: a function, variable or type in an anonymous namespace (an
unscoped enum's enumerators and a MATCHER's name included), a namespace-scope `static` function
or variable, or a namespace-scope `const` or `constexpr` variable (which C++ makes file-private
too). Such files compile apart but not together, and whether two of them share a unit depends
only on how the build batches them: one added file can bring them together. So the rule holds
for the whole target, whatever its batches. Overloads count as one name: the rule is a unique
name, not a unique signature.

The targets and their sources come from CMake: `larkspan_unity_by_folder()` (cmake/unity.cmake)
writes one list per target to <build>/unity/<target>.sources. With no arguments the release
preset is configured (quick once it exists) and its lists are read; given files, each is read as
one target's list (named after the file, relative paths taken from the list's folder), which is
how the check's own test runs it.

To fix what it reports: give one of the two a name of its own, or move the helper both need into
a shared header (tests/support/, the folder's shared header).
"""

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# ---- Tokens -----------------------------------------------------------------------------------

TOKEN = re.compile(
    r"""
    (?P<directive>^[ \t]*\#(?:\\\n|[^\n])*)
  | (?P<space>[ \t\r\f\v]+|\n)
  | (?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))
  | (?P<raw>(?:u8|[uUL])?R"(?P<delim>[^()\\\s"]{0,16})\()
  | (?P<string>(?:u8|[uUL])?"(?:\\.|[^"\\\n])*"\w*)
  | (?P<char>(?:u8|[uUL])?'(?:\\.|[^'\\\n])+')
  | (?P<number>\.?\d(?:[eEpP][+-]|[\w.'])*)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<punct>\[\[|\]\]|::|->|\.\.\.|<<=|>>=|<=|>=|==|!=|&&|\|\||<<|>>|[-+*/%^&|]=|\+\+|--|\S)
    """,
    re.VERBOSE | re.DOTALL | re.MULTILINE,
)


class Tok:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return f"{self.text}@{self.line}"


class Group:
    """A bracketed run, `(...)`, `[...]` or `{...}`, as one element of a statement."""

    kind = "group"

    def __init__(self, open_, children, line):
        self.text, self.children, self.line = open_, children, line

    def __repr__(self):
        return f"{self.text}..@{self.line}"


def tokenize(text):
    toks, pos, line, n = [], 0, 1, len(text)
    while pos < n:
        m = TOKEN.match(text, pos)
        kind, end = m.lastgroup, m.end()
        if kind == "delim":
            kind = "raw"
        if kind == "raw":
            close = text.find(")" + m.group("delim") + '"', end)
            end = n if close < 0 else close + len(m.group("delim")) + 2
            kind = "string"
        if kind in ("string", "char"):
            toks.append(Tok("literal", '""', line))
        elif kind not in ("space", "comment", "directive"):
            toks.append(Tok(kind, m.group(0), line))
        line += text.count("\n", pos, end)
        pos = end
    return toks


CLOSE = {"(": ")", "[": "]", "{": "}"}


def group_at(toks, i):
    """The group opening at toks[i] and the index after it (an unclosed one runs to the end)."""
    open_, close, depth, j = toks[i].text, CLOSE[toks[i].text], 0, i
    children = []
    while j < len(toks):
        t = toks[j].text
        if t == open_:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return Group(open_, children[1:], toks[i].line), j + 1
        children.append(toks[j])
        j += 1
    return Group(open_, children[1:], toks[i].line), j


# ---- Reading declarations ---------------------------------------------------------------------

KEYWORDS = {
    "alignas", "asm", "auto", "bool", "char", "char8_t", "char16_t", "char32_t", "class",
    "concept", "const", "consteval", "constexpr", "constinit", "decltype", "double", "enum",
    "explicit", "extern", "final", "float", "friend", "inline", "int", "long", "mutable",
    "namespace", "noexcept", "operator", "override", "register", "requires", "short", "signed",
    "static", "static_assert", "struct", "template", "thread_local", "typedef", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
}
CLASS_KEYS = {"class", "struct", "union", "enum"}
MACRO = re.compile(r"^[A-Z][A-Z0-9_]*$")
# GoogleMock's macros that define a function of the name given first.
NAMING_MACRO = re.compile(r"^(MATCHER|ACTION)(_P\d*)?$")


class Decl:
    """A declared name. Two type aliases that stand for the same type, or two functions whose
    parameters differ (overloads), are no clash: `meaning` says which they are."""

    def __init__(self, name, kind="other", meaning=None):
        self.text, self.line, self.kind, self.meaning = name.text, name.line, kind, meaning


def parameter_types(group):
    """A function's parameter list as its types alone, and the names in it."""
    params, current, depth = [], [], 0
    names = {el.text for el in group.children if is_name(el)}
    for el in group.children + [Tok("punct", ",", 0)]:
        if el.text in ("(", "[", "{", "<"):
            depth += 1
        elif el.text in (")", "]", "}", ">"):
            depth -= 1
        if el.text == "," and depth == 0:
            if "=" in [x.text for x in current]:
                current = current[: [x.text for x in current].index("=")]
            if len(current) > 1 and is_name(current[-1]) and current[-2].text != "::":
                current = current[:-1]  # the parameter's own name
            params.append(" ".join(x.text for x in current))
            current = []
        else:
            current.append(el)
    return ", ".join(p for p in params if p and p != "void"), names


def spelled(els):
    out = []
    for el in els:
        if el.kind == "group":
            out.append(el.text + spelled(el.children) + CLOSE[el.text])
        else:
            out.append(el.text)
    return " ".join(out)


def is_name(el):
    return el.kind == "ident" and el.text not in KEYWORDS


def without_decorations(stmt):
    """The statement without attributes, template heads and alignas()."""
    out, i = [], 0
    while i < len(stmt):
        el = stmt[i]
        if el.text == "[[":
            while i < len(stmt) and stmt[i].text != "]]":
                i += 1
            i += 1
        elif el.text == "template" and i + 1 < len(stmt) and stmt[i + 1].text == "<":
            i = after_angles(stmt, i + 1)
        elif el.text == "alignas" and i + 1 < len(stmt) and stmt[i + 1].text == "(":
            i += 2
        else:
            out.append(el)
            i += 1
    return out


def after_angles(els, i):
    """The index after the `>` that closes the `<` at els[i] (groups are single elements)."""
    depth = 0
    while i < len(els):
        t = els[i].text if els[i].kind != "group" else ""
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
        elif t == ">>":
            depth -= 2
        elif t in (";", "="):
            return i
        i += 1
        if depth <= 0:
            return i
    return i


def top_level(els):
    """The elements outside template argument lists (a `<` after a name opens one)."""
    out, i = [], 0
    while i < len(els):
        el = els[i]
        if el.text == "<" and el.kind != "group" and out and out[-1].kind == "ident" \
                and out[-1].text != "operator":
            i = after_angles(els, i)
            continue
        out.append(el)
        i += 1
    return out


def index_of(els, text, kind=None):
    for k, el in enumerate(els):
        if el.text == text and (kind is None or (el.kind == "group") == (kind == "group")):
            return k
    return -1


def declarator_names(els):
    """The names of `a = 1, *b, c[2]{}`-style declarators (after the first)."""
    names, expect = [], False
    for el in els:
        if el.kind != "group" and el.text == ",":
            expect = True
        elif expect and is_name(el):
            names.append(el)
            expect = False
        elif expect and el.text not in ("*", "&", "&&", "const", "volatile"):
            expect = False
    return names


def statement_names(stmt, private_scope):
    """The file-private names one namespace-scope statement declares, as elements."""
    els = without_decorations(stmt)
    if not els:
        return []
    first = els[0].text
    if first in ("static_assert", "friend", "extern", "asm", "namespace"):
        return []
    if first == "using":
        # `using Name = type;` declares a name of the file; `using a::Name;` brings one in, and
        # what it brings in reaches the files after it in a unit just the same. (`using
        # namespace` cannot be followed without knowing what the namespace holds.)
        if len(els) > 2 and is_name(els[1]) and els[2].text == "=":
            return [Decl(els[1], "alias", spelled(els[3:]))] if private_scope else []
        if len(els) > 2 and els[1].text not in ("namespace", "enum") and is_name(els[-1]) \
                and els[-2].text == "::":
            return [Decl(els[-1], "using", spelled(els[1:]))]
        return []
    if first == "typedef":
        names = [el for el in top_level(els) if is_name(el)]
        return names[-1:] if private_scope else []

    eq = index_of(els, "=")
    region = top_level(els if eq < 0 else els[:eq])
    rest = [] if eq < 0 else els[eq:]
    words = [el.text for el in region if el.kind != "group"]
    static = "static" in words

    # A type: its class-key, then its name, then its body, a base, `final` or nothing.
    for k, el in enumerate(region):
        if el.kind == "group" and el.text == "(":
            break
        if el.text not in CLASS_KEYS:
            continue
        j = k + 1
        if el.text == "enum" and j < len(region) and region[j].text in ("class", "struct"):
            j += 1
        named = j < len(region) and is_name(region[j])
        after = region[j + 1] if named and j + 1 < len(region) else None
        defines = named and (after is None or after.text in ("{", ":", "final"))
        if named and not defines:
            break  # `struct stat st;`: a variable of a type named with its class-key
        body = index_of(region, "{", "group")
        declared = declarator_names([Tok("punct", ",", 0)] + region[body + 1 :]) if body >= 0 \
            else []
        found = ([Decl(region[j], "type")] if defines and private_scope else []) + (
            declared if private_scope or static else [])
        return found

    # A function (or a variable initialized in parentheses): the name before the first `(`.
    paren = index_of(region, "(", "group")
    if paren >= 0:
        if paren == 0 or not is_name(region[paren - 1]):
            return []  # an operator, a function pointer, a macro's output
        if paren >= 2 and region[paren - 2].text in ("::", "~", "operator"):
            return []  # a member defined out of its class
        if not (private_scope or static):
            return []
        return [Decl(region[paren - 1], "function", parameter_types(region[paren]))]

    # A variable: the last name before its initializer or bound; more may follow a `,`.
    head = region
    for k, el in enumerate(region):
        if el.kind == "group" and el.text in ("[", "{"):
            head = region[:k]
            break
    names = [el for el in head if is_name(el)]
    if not names:
        return []
    name = names[-1]
    if head.index(name) > 0 and head[head.index(name) - 1].text == "::":
        return []  # a static member defined out of its class
    private = private_scope or static or (
        ("const" in words or "constexpr" in words or "constinit" in words)
        and "inline" not in words and "extern" not in words)
    if not private:
        return []
    tail = region[region.index(name) + 1 :] + rest
    return [name] + declarator_names(tail)


def ends_with_body(stmt):
    """Whether a `{` group next in `stmt` is a function's body (which ends the statement)."""
    els = without_decorations(stmt)
    eq = index_of(els, "=")
    paren = index_of(els, "(", "group")
    if paren < 0 or (0 <= eq < paren):
        return False
    if any(el.text in CLASS_KEYS for el in els[:paren]):
        return False
    # After `) :` come a constructor's member initializers: `a{1}` is one, the body follows a
    # `)` or a `}`.
    ctor_init = any(el.text == ":" for el in els[paren + 1 :])
    return not (ctor_init and els and (els[-1].kind == "ident" or els[-1].text == ">"))


def enumerators(group):
    """The names an unscoped enum's body brings into its namespace."""
    names, expect, depth = [], True, 0
    for el in group.children:
        if el.text in ("(", "[", "{"):
            depth += 1
        elif el.text in (")", "]", "}"):
            depth -= 1
        elif depth == 0 and el.text == ",":
            expect = True
        elif expect and depth == 0 and is_name(el):
            names.append(el)
            expect = False
    return names


def private_names(text):
    """Every file-private name a source file defines at namespace scope, with its first line."""
    toks = tokenize(text)
    found = {}

    def note(els):
        for el in els:
            d = el if isinstance(el, Decl) else Decl(el)
            found.setdefault(d.text, []).append(d)

    scopes = [False]  # one per open namespace: whether it is (inside) an anonymous one
    stmt = []
    i = 0
    while i < len(toks):
        t = toks[i]
        if not stmt:
            if t.text == "inline" and i + 1 < len(toks) and toks[i + 1].text == "namespace":
                i += 1
                continue
            if t.text == "namespace":
                j = i + 1
                while j < len(toks) and toks[j].text not in ("{", ";", "="):
                    j += 1
                if j < len(toks) and toks[j].text == "{":
                    named = any(x.kind == "ident" for x in toks[i + 1 : j])
                    scopes.append(scopes[-1] or not named)
                    i = j + 1
                else:  # an alias
                    while j < len(toks) and toks[j].text != ";":
                        j += 1
                    i = j + 1
                continue
            if t.text == "extern" and i + 2 < len(toks) and toks[i + 1].kind == "literal" \
                    and toks[i + 2].text == "{":
                scopes.append(scopes[-1])  # extern "C" { ... } adds no scope of names
                i += 3
                continue
            if t.text == "}":
                if len(scopes) > 1:
                    scopes.pop()
                i += 1
                continue
            if t.text == ";":
                i += 1
                continue
            if t.kind == "ident" and MACRO.match(t.text) and i + 1 < len(toks) \
                    and toks[i + 1].text == "(":
                # TEST(a, b) { ... }, INSTANTIATE_TEST_SUITE_P(...); or MATCHER(name, "") {...}
                args, j = group_at(toks, i + 1)
                if NAMING_MACRO.match(t.text) and scopes[-1] and args.children \
                        and is_name(args.children[0]):
                    note([args.children[0]])
                if j < len(toks) and toks[j].text == "{":
                    _, j = group_at(toks, j)
                elif j < len(toks) and toks[j].text == ";":
                    j += 1
                i = j
                continue
        if t.text in CLOSE:
            group, j = group_at(toks, i)
            if t.text == "{" and ends_with_body(stmt):
                note(statement_names(stmt + [group], scopes[-1]))
                stmt = []
            else:
                words = [el.text for el in stmt]
                if t.text == "{" and "enum" in words and "class" not in words \
                        and "struct" not in words and scopes[-1]:
                    note(enumerators(group))
                stmt.append(group)
            i = j
            continue
        if t.text == ";":
            note(statement_names(stmt, scopes[-1]))
            stmt = []
            i += 1
            continue
        if t.text == "}":  # a stray close: the file's braces are unbalanced here
            stmt = []
            if len(scopes) > 1:
                scopes.pop()
            i += 1
            continue
        stmt.append(t)
        i += 1
    return found


# ---- Targets ----------------------------------------------------------------------------------


def source_lists(build):
    """Configures the preset of `build` (build/<preset>) and answers its per-target lists."""
    try:
        subprocess.run(["cmake", "--preset", build.name], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
    except (subprocess.CalledProcessError, OSError) as e:
        sys.exit(f"check-unity: cannot configure the {build.name} preset: {e}")
    lists = sorted((build / "unity").glob("*.sources"))
    if not lists:
        sys.exit(f"check-unity: {build / 'unity'} holds no source lists (see cmake/unity.cmake)")
    return lists


def clash(files):
    """Whether one name's declarations in several files can meet in one unit and mean something
    else there: anything but aliases of one type, using-declarations of one name, or overloads
    that each take a type of their own file (`encode(Encoder&, const row&)` beside `encode(Encoder&, const entry&)`),
    which a call from another file cannot pick. Overloads on shared types can: a call that
    converts may pick the other file's, or become ambiguous."""
    if len(files) < 2:
        return False
    decls = [d for f in files for d in f.decls]
    kinds = {d.kind for d in decls}
    if kinds in ({"alias"}, {"using"}):
        return len({d.meaning for d in decls}) > 1
    if kinds != {"function"}:
        return True
    for f in files:
        for d in f.decls:
            params, names = d.meaning
            if not names & f.types:
                return True
    return len({d.meaning[0] for d in decls}) < len(decls)


class SourceFile:
    def __init__(self, path, decls, types):
        self.path, self.decls, self.types = path, decls, types


def shown(path):
    try:
        return str(path.resolve().relative_to(ROOT))
    except ValueError:
        return str(path)


def main(argv):
    if argv and argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    lists = [Path(a) for a in argv] if argv else source_lists(ROOT / "build" / "release")
    problems = 0
    for listing in lists:
        target = listing.name.removesuffix(".sources")
        owners = {}
        for entry in listing.read_text().splitlines():
            if not entry.strip():
                continue
            src = Path(entry)
            src = src if src.is_absolute() else listing.parent / src
            try:
                text = src.read_text(encoding="utf-8", errors="replace")
            except OSError as e:
                print(f"check-unity: {target}: cannot read {src}: {e.strerror}", file=sys.stderr)
                problems += 1
                continue
            found = private_names(text)
            types = {name for name, ds in found.items() if any(d.kind == "type" for d in ds)}
            for name, decls in found.items():
                owners.setdefault(name, []).append(SourceFile(shown(src), decls, types))
        for name, files in sorted(owners.items()):
            if clash(files):
                problems += 1
                where = ", ".join(f"{f.path}:{f.decls[0].line}" for f in files)
                print(f"{target}: {name}: {where}", file=sys.stderr)
    if problems:
        print(f"check-unity: {problems} file-private name(s) defined in more than one file of a "
              "unity-built target (rename one, or share it through a header)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
