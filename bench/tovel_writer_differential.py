"""The canonical writer of two builds, compared on the same documents: a change to how the
writer finds its escapes must not change a byte of what it writes.

Each build runs in a child process of its own (both are the module `tovel`), writes every
document and prints one digest per document; the parent names the documents whose digests
differ. The documents are every writer fixture source, random documents of the shapes the
`to_tovel` tests draw, and random single texts full of markup characters handed to
`render_ast_json` as one text node or as several blocks, where the light text seldom reads
back and the escape search does the work (through windows of blocks in the second case).

    python3 bench/tovel_writer_differential.py --old OLD_BUILD_DIR
    python3 bench/tovel_writer_differential.py --old OLD --new NEW --count 20000 --seed 7

A build directory is one that holds the compiled `tovel` module (such as build/module, or a
copy of an installed module); without --new the `tovel` this interpreter imports is compared.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import pathlib
import random
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))

MARKUP = ["a", "word", " ", "b c", "*", "_", "/", "=", "~", "^", "+", "-", ":", "[", "]", "(",
          ")", "{", "}", "`", "<", ">", "\\", "$", "#", "%", "!", "|", '"', "'", "@", "\n"]


def paragraph(text: str) -> dict:
    return {"type": "paragraph", "children": [{"type": "text", "value": text}]}


def one_text(text: str) -> str:
    return json.dumps({"type": "document", "srcByteLength": 0, "children": [paragraph(text)]})


def many_texts(rng: random.Random) -> str:
    """Several blocks of one markup text each, some inside a quote or a list: the escape
    search then probes through windows of blocks."""
    blocks = []
    for _ in range(rng.randint(2, 12)):
        block = paragraph(markup_text(rng, 80))
        shape = rng.random()
        if shape < 0.2:
            block = {"type": "block_quote", "children": [block, paragraph(markup_text(rng, 40))]}
        elif shape < 0.3:
            block = {"type": "list", "ordered": False, "tight": True, "items": [
                {"type": "list_item", "children": [block]}]}
        blocks.append(block)
    return json.dumps({"type": "document", "srcByteLength": 0, "children": blocks})


def markup_text(rng: random.Random, size: int) -> str:
    return "".join(rng.choice(MARKUP) for _ in range(rng.randint(1, size)))


def documents(seed: int, count: int):
    """(name, entry, input) for every document, the same for any build."""
    from fixture_cases import FIXTURES, read_cases
    from test_to_tovel import random_document

    for path in sorted(FIXTURES.rglob("*.txt")):
        for case in read_cases(path):
            yield f"{path.relative_to(FIXTURES)}: {case.name}", "to_tovel", case.source
    rng = random.Random(seed)
    for i in range(count):
        yield f"random document {i}", "to_tovel", random_document(rng)
        text = markup_text(rng, rng.choice([8, 24, 64, 200, 600]))
        yield f"random text {i} {text!r}", "render_ast_json", one_text(text)
        yield f"random blocks {i}", "render_ast_json", many_texts(rng)


def write(entry: str, text: str) -> str:
    import tovel

    try:
        if entry == "to_tovel":
            return tovel.to_tovel(text, strict=True)
        return tovel.render_ast_json(text)
    except ValueError as refusal:
        return f"refused: {refusal}"


def emit(seed: int, count: int) -> None:
    for name, entry, text in documents(seed, count):
        digest = hashlib.sha256(write(entry, text).encode("utf-8", "surrogatepass")).hexdigest()
        print(json.dumps([name, digest]), flush=True)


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
        differ.append(f"document counts differ: {len(old)} against {len(new)}")
    for name in differ[:20]:
        print("differs:", name)
    print(f"seed {seed}: {len(old)} documents, {len(differ)} differ")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
