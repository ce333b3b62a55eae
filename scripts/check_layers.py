#!/usr/bin/env python3
"""Fails when an include in src/ points up a layer, or when an include cycle spans folders.

The engine's folders form layers, listed below from the bottom up. A file may include files
of its own folder and of any folder listed before it, never one listed after it (folders not
listed here, for example a new writer's folder, must be added before they can be included).
Cycles of includes inside one folder are allowed: the block parser's readers call each other.
A folder listed in INTERFACES reaches a writer only through that writer's interface header.

Usage: check_layers.py [SRC_DIR]   (exit status 1 and one line per fault when it fails)
       check_layers.py --count [SRC_DIR]
         counts, without failing, the includes that point up against the layering of the
         engineering guide (SKETCH below) and the includes from one writer folder into another,
         one line per include and a total for each.
"""
import pathlib
import re
import sys

# Bottom up. This is the engineering guide's layering (SKETCH below) except where the code
# shows a better order, kept here on purpose:
# - html5 below commonmark: the CommonMark scanner reads raw HTML with the HTML5 tokenizer.
# - passes below the readers (parse/scan .. parse/prepass): the readers and prepasses look up
#   link and footnote labels through reference resolution while they read, and the passes
#   need nothing from the readers; the guide's order would put that lookup above its callers.
# - the writers in a row, not side by side: the carrier lines and the Markdown writer spell
#   attributes, fragments and whole carried documents with the canonical (Tovel) writer, the
#   Markdown writer writes raw HTML spans with the HTML writer's attribute spelling, and the
#   text writers print unused link definitions as canonical source; so html, then tovel, then
#   carriers, markdown and text. What two writers merely share sits in common/ instead.
# - import below includes is the guide's order; no include between them forces either.
# common/ holds what the parser, the passes and several writers share (escaping, the depth
# ceiling, budgets, loss records, footnote collection, flattening, the text sink); the
# plain-text writer's inline text reads the cross-reference index the passes build, and the
# profile filter (which filters a parsed document) writes refused table cells with it; the
# extensions (which parse and write HTML of their own) sit above the HTML writer, and the
# engine's entry points (parse, prepare, write) above everything they call.
LAYERS = [
    "base",
    "html5",
    "commonmark",
    "model",
    "common",
    "passes",
    "parse/scan",
    "parse/inline",
    "parse/block",
    "parse/prepass",
    "parse",
    "render/html",
    "render/tovel",
    "render/carriers",
    "render/markdown",
    "render/text",
    "profile",
    "extension",
    "ast_json",
    "import",
    "import/html",
    "import/carriers",
    "import/markdown",
    "includes",
    "lint",
    "engine",
]

# The engineering guide's layering, bottom up; folders on one line of the guide share a tier.
# The top-level render/ folder (the writer services before they moved to common/) counts with
# the writers, whose folder name it carries.
SKETCH = [
    ["base"],
    ["commonmark"],
    ["html5"],
    ["model"],
    ["common"],
    ["parse/scan"],
    ["parse/inline"],
    ["parse/block"],
    ["parse/prepass"],
    ["passes"],
    ["parse"],
    ["render", "render/html", "render/tovel", "render/carriers", "render/markdown", "render/text"],
    ["profile", "extension", "ast_json"],
    ["import", "import/html", "import/carriers", "import/markdown"],
    ["includes", "lint"],
    ["engine"],
]
# Folders that may reach a writer only through its one interface header: the extensions write
# through the HTML writer's services and nothing else of it.
INTERFACES = {"extension": {"render/html": "render/html/extension_services.h"}}

WRITERS = ["render/html", "render/tovel", "render/carriers", "render/markdown", "render/text"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path: str) -> str:
    return path.rsplit("/", 1)[0] if "/" in path else ""


def includes_of(src: pathlib.Path):
    """Yields (file, included file) for every include of a header inside src."""
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc"):
            continue
        rel = path.relative_to(src).as_posix()
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if (src / target).exists():
                yield rel, target


def count(src: pathlib.Path) -> int:
    tier = {name: i for i, names in enumerate(SKETCH) for name in names}
    up, across = [], []
    for rel, target in includes_of(src):
        here, there = folder_of(rel), folder_of(target)
        if here == there:
            continue
        if here in WRITERS and there in WRITERS:
            across.append(f"{rel} -> {target}")
        elif tier.get(there, -1) > tier.get(here, len(SKETCH)):
            up.append(f"{rel} -> {target}  ({here} below {there} in the guide)")
    for line in up:
        print("up:", line)
    for line in across:
        print("writer to writer:", line)
    print(f"{len(up)} includes point up against the guide's layering")
    print(f"{len(across)} includes go from one writer to another")
    return 0


def main() -> int:
    args = sys.argv[1:]
    if args[:1] == ["--count"]:
        return count(pathlib.Path(args[1] if len(args) > 1 else "src").resolve())
    src = pathlib.Path(args[0] if args else "src").resolve()
    rank = {name: i for i, name in enumerate(LAYERS)}
    faults = []
    edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc"):
            continue
        rel = path.relative_to(src).as_posix()
        here = folder_of(rel)
        if here not in rank:
            faults.append(f"{rel}: folder {here or '(top)'} is not a listed layer")
            continue
        unit = rel.rsplit(".", 1)[0]
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if not (src / target).exists():
                continue  # a system or generated header
            there = folder_of(target)
            if there not in rank:
                faults.append(f"{rel}: includes {target} from an unlisted folder")
            elif rank[there] > rank[here]:
                faults.append(f"{rel}: includes {target}, which is a layer above ({there})")
            elif INTERFACES.get(here, {}).get(there, target) != target:
                faults.append(f"{rel}: includes {target}; {here} reaches {there} only through "
                              f"{INTERFACES[here][there]}")
            target_unit = target.rsplit(".", 1)[0]
            if target_unit != unit:
                edges.setdefault(unit, set()).add(target_unit)

    # Cycles between folders show up as a folder edge in both directions once the upward
    # edges above are gone; report any that remain (for example between sibling writers).
    folder_edges = {}
    for unit, targets in edges.items():
        for target in targets:
            a, b = folder_of(unit), folder_of(target)
            if a != b:
                folder_edges.setdefault((a, b), f"{unit} -> {target}")
    for (a, b), example in sorted(folder_edges.items()):
        if (b, a) in folder_edges and a < b:
            faults.append(f"include cycle between {a} and {b}: {example}, {folder_edges[(b, a)]}")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
