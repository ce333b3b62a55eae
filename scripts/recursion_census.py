#!/usr/bin/env python3
"""Counts the recursive tree visitors left in the engine: the measure of how much of the code
still walks the document by native recursion instead of on the tree walk.

Usage: recursion_census.py [SRC_DIR] [--list]

A function definition is found by its name, its parameter list and a brace-matched body
(strings, characters and comments are skipped while matching). A family is a set of functions
of one file that call one another in a cycle (a function calling itself is a family of one),
where some member reads the tree: its parameters or body name a block or inline node, a block
or inline list, or a document. Printed: the number of families per folder and the total; with
--list, each family's file and member names. It is a census, not a proof: a call through a
pointer or a lambda is not seen, and an overloaded name counts as one function.
"""
import pathlib
import re
import sys

from cxx_text import blank_comments_and_literals

TREE = re.compile(r"\b(BlockNode|InlineNode|BlockList|InlineList|Document|InlineNodes|"
                  r"span<const ast::(BlockNode|InlineNode)>)\b")
HEAD = re.compile(r"(?:^|\n)[^\n;{}#]*?\b([A-Za-z_][A-Za-z_0-9]*)\s*\(([^;{}]*?)\)\s*"
                  r"(?:const\s*)?(?:noexcept\s*)?(?:->\s*[^{;]+)?\{")
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "static_assert",
            "alignof", "requires", "defined"}


def strip(text: str) -> str:
    return blank_comments_and_literals(text, keep_quotes=True)


def functions(text: str):
    """(name, parameters, body) of each function definition at namespace or class level."""
    clean = strip(text)
    pos = 0
    while True:
        m = HEAD.search(clean, pos)
        if not m:
            return
        name = m.group(1)
        start = m.end()
        depth, j = 1, start
        while j < len(clean) and depth:
            depth += {"{": 1, "}": -1}.get(clean[j], 0)
            j += 1
        if name not in KEYWORDS:
            yield name, m.group(2), clean[start:j]
            pos = j
        else:
            pos = start


def families(path: pathlib.Path):
    found = {}
    for name, params, body in functions(path.read_text(errors="replace")):
        entry = found.setdefault(name, [set(), False])
        entry[1] = entry[1] or bool(TREE.search(params) or TREE.search(body))
        entry[0] |= set(re.findall(r"\b([A-Za-z_][A-Za-z_0-9]*)\s*\(", body))
    calls = {name: {c for c in entry[0] if c in found} for name, entry in found.items()}
    # Strongly connected components (Tarjan, iterative enough for a file's functions).
    index, low, stack, on, comps = {}, {}, [], set(), []

    def connect(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in calls[v]:
            if w not in index:
                connect(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            comps.append(comp)

    sys.setrecursionlimit(10000)
    for v in calls:
        if v not in index:
            connect(v)
    for comp in comps:
        cyclic = len(comp) > 1 or comp[0] in calls[comp[0]]
        if cyclic and any(found[name][1] for name in comp):
            yield sorted(comp)


def main() -> int:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    listing = "--list" in sys.argv
    src = pathlib.Path(args[0] if args else "src").resolve()
    per_folder = {}
    for path in sorted(src.rglob("*.cc")):
        rel = path.relative_to(src).as_posix()
        folder = rel.rsplit("/", 1)[0]
        for family in families(path):
            per_folder[folder] = per_folder.get(folder, 0) + 1
            if listing:
                print(f"{rel}: {', '.join(family)}")
    for folder, count in sorted(per_folder.items()):
        print(f"{count:4d}  {folder}")
    print(f"{sum(per_folder.values()):4d}  recursive tree visitor families")
    return 0


if __name__ == "__main__":
    sys.exit(main())
