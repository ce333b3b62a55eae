#!/usr/bin/env python3
"""Lists the C++ function definitions of at least N lines under a folder, longest first, and
prints how many there are: the figure to watch when long functions are split into steps.

    function_lengths.py [FOLDER ...] [--min N] [--quiet]

Heuristic (no real C++ parser): each .cc/.h/.cpp/.hpp file is scanned once with string
literals (raw strings included), character literals and comments skipped. A `{` whose
preceding text ends in `)` — optionally followed by qualifiers such as `const`, `noexcept`,
`override`, `-> type` or a constructor's member initialiser list — opens a function body,
unless the word before the parenthesis is a control keyword (`if`, `for`, `while`, `switch`,
`catch`) or the brace sits inside another function body. Lambdas inside a function are part
of it, so they are never counted on their own. A function's length is its line count from
the line holding its name to the line of its closing brace. Namespaces, classes, structs and
enums are entered but not counted, so member functions defined in a class count on their own.
"""
import argparse
import pathlib
import re
import sys

from cxx_text import blank_comments_and_literals

CONTROL = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype"}
SOURCE_SUFFIXES = {".cc", ".h", ".cpp", ".hpp"}


def strip_code(text: str) -> str:
    return blank_comments_and_literals(text, keep_quotes=True)


HEAD_TAIL = re.compile(
    r"\)\s*(?:const|noexcept(?:\([^()]*\))?|override|final|mutable|&&?|\s)*"
    r"(?:->\s*[\w:<>,\s*&]+?)?\s*$")


def function_start(code: str, brace: int) -> int | None:
    """Returns the offset of the function's name when the `{` at `brace` opens a body."""
    head = code[max(0, brace - 4000):brace]
    base = brace - len(head)
    # A constructor's initialiser list: `) : a_(x), b_{y} {` — skip back over it.
    init = re.search(r"\)\s*:\s*(?:[\w:]+\s*[({][^;{}]*?[)}]\s*,?\s*)+$", head)
    if init and not re.search(r"\?[^;{}]*$", head[:init.start() + 1]):
        end = init.start() + 1
    else:
        m = HEAD_TAIL.search(head)
        if not m:
            return None
        end = m.start() + 1
    depth, k = 0, end - 1
    while k >= 0:
        if head[k] == ")":
            depth += 1
        elif head[k] == "(":
            depth -= 1
            if depth == 0:
                break
        elif head[k] in ";{}":
            return None
        k -= 1
    if k < 0:
        return None
    name = re.search(r"([~\w:<>]+|operator\s*\S+)\s*$", head[:k])
    if not name:
        return None
    word = re.sub(r".*[:\s]", "", name.group(1))
    if word in CONTROL or not word or word[0].isdigit():
        return None
    return base + name.start()


def functions(path: pathlib.Path):
    code = strip_code(path.read_text(encoding="utf-8", errors="replace"))
    line_at = [0] * (len(code) + 1)
    line = 1
    for i, c in enumerate(code):
        line_at[i] = line
        if c == "\n":
            line += 1
    line_at[len(code)] = line
    stack = []  # (kind, start offset, name)
    for i, c in enumerate(code):
        if c == "{":
            inside_function = any(kind == "fn" for kind, _, _ in stack)
            start = None if inside_function else function_start(code, i)
            if start is not None:
                name = re.match(r"[~\w:<>]+|operator\s*\S+", code[start:]).group(0)
                stack.append(("fn", start, name))
            else:
                stack.append(("block", i, ""))
        elif c == "}" and stack:
            kind, start, name = stack.pop()
            if kind == "fn":
                yield name, line_at[start], line_at[i] - line_at[start] + 1


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folders", nargs="*", default=["src"])
    parser.add_argument("--min", type=int, default=100, help="shortest length listed")
    parser.add_argument("--quiet", action="store_true", help="print the count only")
    args = parser.parse_args()
    found = []
    for folder in args.folders:
        root = pathlib.Path(folder)
        files = [root] if root.is_file() else sorted(root.rglob("*"))
        for path in files:
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                for name, line, length in functions(path):
                    if length >= args.min:
                        found.append((length, f"{path}:{line}", name))
    found.sort(key=lambda f: (-f[0], f[1]))
    if not args.quiet:
        for length, where, name in found:
            print(f"{length:5d}  {where}  {name}")
    print(f"{len(found)} functions of {args.min} lines or more")
    return 0


if __name__ == "__main__":
    sys.exit(main())
