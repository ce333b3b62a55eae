"""The plain-text, ANSI and Markdown writers of two builds, compared on the same documents: a
change to how the writers walk the tree must not change a byte of what they write.

Each build runs in a child process of its own (both are the module `tovel`), writes every
document through `to_plain_text`, `to_ansi` and `to_markdown` with positions on and off and
the options below, and prints one digest per (document, call); the parent names the
calls whose digests differ. The documents are every writer fixture source, every string of
the Python and C++ tests and the fuzz seed corpora (as `fuzz/make_corpus.py` gathers them),
random documents of the shapes the `to_tovel` tests draw, random rich documents of the
benchmark generator, and random texts full of markup characters.

    python3 bench/text_writers_differential.py --old OLD_BUILD_DIR
    python3 bench/text_writers_differential.py --old OLD --new NEW --count 2000 --seed 7

A build directory is one that holds the compiled `tovel` module (such as build/module, or a
copy of an installed module); without --new the `tovel` this interpreter imports is compared.
"""

from __future__ import annotations

import argparse
import hashlib
import importlib.util
import json
import os
import pathlib
import random
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))
sys.path.insert(0, str(ROOT / "bench"))

MARKUP = ["a", "word", " ", "b c", "*", "_", "/", "=", "~", "^", "+", "-", ":", "[", "]", "(",
          ")", "{", "}", "`", "<", ">", "\\", "$", "#", "%", "!", "|", '"', "'", "@", "\n",
          "\n\n", "> ", "- ", "1. ", "  ", "\t", "::: note\n", ":::\n", "[^n]", "[^n]: x\n",
          "| a | b |\n", "*[A]: x\n", "A", "\u00a0", "\x1b", "\r"]

EXTENSIONS = ["smart-quotes", "heading-numbers", "heading-reference", "citations", "index",
              "wikilinks", "glossary", "list-table", "math-block", "semantic-span", "spoiler",
              "details", "autolink", "external-links", "table-of-contents"]

# Each writer with positions on and off, with the heading-id and section options, with a
# set of extensions (their nodes reach the writers), and under the article and comment
# profiles (which filter the tree and set the typography mode).
CALLS = [
    (call, options)
    for call in ("to_plain_text", "to_ansi", "to_markdown")
    for options in ({}, {"positions": False},
                    {"lowercase_heading_ids": True, "sections": True, "positions": False},
                    {"extensions": EXTENSIONS}, {"profile": "article"}, {"profile": "comment"})
]


def markup_text(rng: random.Random, size: int) -> str:
    return "".join(rng.choice(MARKUP) for _ in range(rng.randint(1, size)))


def corpus_strings():
    """The test and fuzz-corpus strings, as the corpus builder gathers them."""
    spec = importlib.util.spec_from_file_location("make_corpus", ROOT / "fuzz" / "make_corpus.py")
    corpus = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(corpus)
    strings = set()
    for path in sorted((ROOT / "tests" / "cpp").rglob("*.cc")):
        strings.update(corpus.cpp_strings(path.read_text(encoding="utf-8", errors="replace")))
    for path in sorted((ROOT / "tests" / "python").glob("*.py")):
        strings.update(corpus.python_strings(path.read_text(encoding="utf-8", errors="replace")))
    for path in sorted((ROOT / "fuzz").glob("*-seeds/*")):
        if path.is_file():
            strings.add(path.read_bytes())
    for raw in sorted(strings):
        yield raw.decode("utf-8", "replace")


def nested(rng: random.Random, depth: int) -> str:
    """A document nested `depth` containers deep (quotes and list items mixed), with inline
    content and a figure or table at the bottom: the writers' ceilings count list items as
    two levels, so these reach them well below the parser's own cap."""
    lines = []
    prefix = ""
    for _ in range(depth):
        kind = rng.choice(["> ", "- ", "1. ", "> "])
        lines.append(prefix + kind + rng.choice(["a *b* c", "t [^n]", "x"]))
        prefix += kind if kind == "> " else " " * len(kind)
        lines.append(prefix.rstrip())
    lines.append(prefix + rng.choice(["| a | b |", "![alt](p.png)", "```\ncode\n```", "*[A]: x"]))
    return "\n".join(lines) + "\n\n[^n]: note\n"


def spliced(rng: random.Random, pool: list[str]) -> str:
    """Two to four sources of the pool, each perhaps inside a quote or a list item."""
    parts = []
    for _ in range(rng.randint(2, 4)):
        text = rng.choice(pool)
        shape = rng.random()
        if shape < 0.25:
            text = "\n".join("> " + line for line in text.split("\n"))
        elif shape < 0.5:
            text = "- " + "\n".join(("  " + line) if i else line
                                      for i, line in enumerate(text.split("\n")))
        parts.append(text)
    return "\n\n".join(parts)


def documents(seed: int, count: int):
    """(name, input) for every document, the same for any build."""
    from fixture_cases import FIXTURES, read_cases
    from test_to_tovel import random_document
    import peers

    pool = []
    for path in sorted(FIXTURES.rglob("*.txt")):
        for case in read_cases(path):
            pool.append(case.source)
            yield f"{path.relative_to(FIXTURES)}: {case.name}", case.source
    for i, text in enumerate(corpus_strings()):
        yield f"corpus string {i} {text[:40]!r}", text
    rng = random.Random(seed)
    for depth in (100, 200, 215, 216, 217, 300, 431, 432, 433):
        for j in range(3):
            yield f"nested {depth} {j}", nested(rng, depth)
    for i in range(count):
        yield f"spliced document {i}", spliced(rng, pool)
        yield f"random document {i}", random_document(rng)
        yield f"random text {i}", markup_text(rng, rng.choice([8, 24, 64, 200, 600]))
        if i % 20 == 0:
            yield f"rich document {i}", peers.generate(rng.choice([500, 2000, 8000]),
                                                       seed=rng.randrange(1 << 30)).tovel


def write(call: str, options: dict, text: str) -> str:
    import tovel

    try:
        return getattr(tovel, call)(text, **options)
    except (ValueError, TypeError) as refusal:
        return f"refused: {type(refusal).__name__}: {refusal}"


def emit(seed: int, count: int) -> None:
    for name, text in documents(seed, count):
        for call, options in CALLS:
            out = write(call, options, text)
            if not isinstance(out, str):
                out = json.dumps(out, sort_keys=True)
            digest = hashlib.sha256(out.encode("utf-8", "surrogatepass")).hexdigest()
            print(json.dumps([f"{call} {options} {name}", digest]), flush=True)


def digests(build: str | None, seed: int, count: int) -> list[tuple[str, str]]:
    env = dict(os.environ)
    if build:
        env["PYTHONPATH"] = os.pathsep.join([build, env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, __file__, "--emit", "--seed", str(seed), "--count",
                           str(count)], env=env, capture_output=True, text=True, check=True)
    return [tuple(json.loads(line)) for line in done.stdout.splitlines()]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--old", help="build directory of the reference module")
    parser.add_argument("--new", help="build directory of the module under test")
    parser.add_argument("--count", type=int, default=500, help="random documents of each kind")
    parser.add_argument("--seed", type=int, default=None, help="seed (fresh by default)")
    parser.add_argument("--emit", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    seed = random.SystemRandom().randrange(1 << 32) if args.seed is None else args.seed
    if args.emit:
        emit(seed, args.count)
        return 0
    if not args.old:
        parser.error("--old is required")
    old = digests(args.old, seed, args.count)
    new = digests(args.new, seed, args.count)
    differ = [name for (name, a), (_, b) in zip(old, new) if a != b]
    if len(old) != len(new):
        differ.append(f"call counts differ: {len(old)} against {len(new)}")
    for name in differ[:20]:
        print("differs:", name)
    print(f"seed {seed}: {len(old)} calls, {len(differ)} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
