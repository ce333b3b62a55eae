#!/usr/bin/env python3
"""Counts the flags and codes that call sites pass without naming them.

Three counts over the C++ sources (comments, string and character literals removed first):

- boolean literals passed as arguments: a `true` or `false` that is a whole argument of a
  call, that is, directly after "(" or "," of a call's parentheses and directly before ","
  or ")". Designated initialisers (`.name = true`), assignments, returns and the conditions
  of `if`, `while`, `for`, `switch` and `return` are not counted;
- code parameters: function parameters declared as `std::uint8_t` or `int` whose name says
  it holds one of a few numbered choices (`typography`, `heading_id_mode`, `mode`, `flag`,
  `style`, `kind`; the option record's two 0/1/2 fields are the main source);
- flag pairs: parameter lists (of declarations and definitions alike) that hold two or more
  `bool` parameters, which a call can only tell apart by position.

Usage: count_flag_arguments.py [SRC_DIR] [--by-folder] [--list]
  --by-folder  one line per folder with its two counts
  --list       one line per occurrence (file:line and what was found)
"""
import pathlib
import re
import sys

from cxx_text import blank_comments_and_literals

CODE_NAMES = r"(?:typography|heading_id_mode|mode|slug_mode|flag|style|kind)"
CODE_PARAMETER = re.compile(
    r"[(,]\s*(?:const\s+)?(?:std::)?(?:uint8_t|int)\s+(" + CODE_NAMES + r")\s*(?=[,)=])")
BOOL_PARAMETER = re.compile(r"(?:^|,)\s*(?:const\s+)?bool\s+\w+\s*(?:=[^,]*)?$")
PARAMETER_LIST = re.compile(r"\w\s*\(([^()]*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:[{;:]|->|&&)")
WORD_BEFORE = re.compile(r"(\w+|>)\s*$")
NOT_CALLS = {"if", "while", "for", "switch", "return", "sizeof", "alignof", "decltype",
             "static_assert", "noexcept", "catch"}


def strip(text: str) -> str:
    return blank_comments_and_literals(text, keep_quotes=False)


def bool_arguments(text: str):
    """(offset, literal) of every boolean literal that is a whole argument of a call."""
    found = []
    stack = []  # for each open bracket: whether it opens a call's arguments
    for m in re.finditer(r"[()\[\]{}]|\btrue\b|\bfalse\b", text):
        tok = m.group(0)
        if tok == "(":
            word = WORD_BEFORE.search(text, max(0, m.start() - 64), m.start())
            stack.append(bool(word) and word.group(1) not in NOT_CALLS)
        elif tok in "[{":
            stack.append(False)
        elif tok in ")]}":
            if stack:
                stack.pop()
        elif stack and stack[-1]:
            before = text[max(0, m.start() - 256):m.start()].rstrip()
            after = text[m.end():m.end() + 256].lstrip()
            if before.endswith(("(", ",")) and after.startswith((",", ")")):
                found.append((m.start(), tok))
    return found


def flag_pairs(text: str):
    """Offsets of parameter lists with two or more bool parameters."""
    found = []
    for m in PARAMETER_LIST.finditer(text):
        pieces = m.group(1).split(",")
        if sum(1 for piece in pieces if BOOL_PARAMETER.search("," + piece)) >= 2:
            found.append(m.start(1))
    return found


def line_of(text: str, offset: int) -> int:
    return text.count("\n", 0, offset) + 1


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    by_folder = "--by-folder" in argv
    listing = "--list" in argv
    root = pathlib.Path(args[0] if args else "src")
    totals = {}
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cc", ".h", ".inc") or not path.is_file():
            continue
        text = strip(path.read_text(encoding="utf-8", errors="replace"))
        folder = str(path.parent.relative_to(root))
        bools = bool_arguments(text)
        codes = list(CODE_PARAMETER.finditer(text))
        pairs = flag_pairs(text)
        entry = totals.setdefault(folder, [0, 0, 0])
        entry[0] += len(bools)
        entry[1] += len(codes)
        entry[2] += len(pairs)
        if listing:
            for offset, literal in bools:
                print(f"{path}:{line_of(text, offset)}: bool argument {literal}")
            for m in codes:
                print(f"{path}:{line_of(text, m.start(1))}: code parameter {m.group(1)}")
            for offset in pairs:
                print(f"{path}:{line_of(text, offset)}: flag pair")
    if by_folder:
        print(f"{'folder':24} {'bools':>5} {'codes':>5} {'pairs':>5}")
        for folder, (bools, codes, pairs) in sorted(totals.items()):
            if bools or codes or pairs:
                print(f"{folder:24} {bools:5} {codes:5} {pairs:5}")
    print(f"boolean literals passed as arguments: {sum(v[0] for v in totals.values())}")
    print(f"code parameters: {sum(v[1] for v in totals.values())}")
    print(f"parameter lists with two or more bools: {sum(v[2] for v in totals.values())}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
