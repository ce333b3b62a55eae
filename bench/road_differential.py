"""Compares two builds of the module call by call, so that a speed change cannot change output.

A reference build (a copy of the module's shared object, for example main's, in a folder of
its own) and the build under test each run the same calls over the same inputs in a child
process; the parent compares the results and prints every input and call that differ.

Inputs: every test string and fixture source (fuzz/make_corpus.py --raw), the documents of
bench/peers.py and bench/peers_rich.py at a few sizes from fresh seeds, nested lists, and
random splices of the test strings (pieces of several inputs joined, so constructs meet in
orders no test wrote). Calls: to_html plain, with positions off and on, safe, with two
profiles and with extensions; parse_json with positions on and off; to_plain_text.

    mkdir /tmp/base && cp <main's venv>/lib/python3.11/site-packages/tovel*.so /tmp/base/
    python3 bench/road_differential.py /tmp/base            # against the installed build
    python3 bench/road_differential.py /tmp/base --new /tmp/other --splices 4000 --seed 5
"""

from __future__ import annotations

import argparse
import hashlib
import os
import pathlib
import pickle
import random
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

CALLS = {
    "to_html": lambda t, s: t.to_html(s),
    "full road": lambda t, s: t.to_html(s, positions=False),
    "positions": lambda t, s: t.to_html(s, positions=True),
    "safe": lambda t, s: t.to_html(s, safe=True),
    "comment": lambda t, s: t.to_html(s, profile="comment"),
    "article": lambda t, s: t.to_html(s, profile="article"),
    "toc": lambda t, s: t.to_html(s, extensions=["toc"]),
    "extensions": lambda t, s: t.to_html(
        s, extensions=["heading-permalinks", "heading-numbers", "external-links", "citations",
                       "glossary", "smart-quotes", "autolink", "details", "index"]),
    "parse_json": lambda t, s: t.parse_json(s),
    "parse_json no positions": lambda t, s: t.parse_json(s, positions=False),
    "plain text": lambda t, s: t.to_plain_text(s),
}


def run_child(module_dir: str, inputs_path: str, out_path: str) -> None:
    """Runs every call on every input with the module found in module_dir; writes, per input
    and call, a digest of the result or of the exception's type and text."""
    if module_dir:
        sys.path.insert(0, module_dir)
    import tovel

    with open(inputs_path, "rb") as f:
        inputs = pickle.load(f)
    results = []
    for text in inputs:
        row = {}
        for name, call in CALLS.items():
            try:
                value = repr(call(tovel, text))
            except Exception as error:  # every outcome is compared, errors included
                value = f"!{type(error).__name__}: {error}"
            row[name] = hashlib.blake2b(value.encode("utf-8", "surrogatepass"),
                                        digest_size=16).hexdigest()
        results.append(row)
    with open(out_path, "wb") as f:
        pickle.dump(results, f)


def corpus_strings() -> list[str]:
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.executable, str(ROOT / "fuzz" / "make_corpus.py"), folder, "--raw"],
                       check=True, stdout=subprocess.DEVNULL)
        texts = []
        for path in sorted(pathlib.Path(folder).iterdir()):
            texts.append(path.read_bytes().decode("utf-8", "replace"))
    return sorted(set(texts))


def generated_documents(rng: random.Random) -> list[str]:
    sys.path.insert(0, str(ROOT / "bench"))
    from peers import generate
    from peers_rich import RichGenerator
    import peers

    documents = []
    for size in (1500, 6000, 40000):
        documents.append(generate(size, rng.randrange(1 << 30)).tovel)
        documents.append(generate(size, rng.randrange(1 << 30), RichGenerator).tovel)
    for levels in (2, 5):
        words = peers.WORDS
        unit = "".join("  " * level + "- " + " ".join(rng.choice(words) for _ in range(4)) + "\n"
                       for level in range(levels))
        documents.append(unit * 200)
    return documents


def splices(strings: list[str], count: int, rng: random.Random) -> list[str]:
    """Pieces of several inputs joined at line or arbitrary boundaries."""
    out = []
    for _ in range(count):
        pieces = []
        for _ in range(rng.randint(2, 5)):
            text = rng.choice(strings)
            if text and rng.random() < 0.5:
                start = rng.randrange(len(text))
                text = text[start:start + rng.randint(1, 400)]
            pieces.append(text)
        joiner = rng.choice(["\n", "\n\n", "", "\n  ", "\n> ", "\n- "])
        out.append(joiner.join(pieces))
    return out


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("reference", help="folder holding the reference build's tovel*.so")
    parser.add_argument("--new", default="", help="folder of the build under test "
                        "(default: the tovel the running Python imports)")
    parser.add_argument("--splices", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        run_child(args.reference, *args.child)
        return
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    strings = corpus_strings()
    inputs = strings + generated_documents(rng) + splices(strings, args.splices, rng)
    print(f"seed {seed}: {len(inputs)} inputs x {len(CALLS)} calls")
    with tempfile.TemporaryDirectory() as folder:
        inputs_path = os.path.join(folder, "inputs")
        with open(inputs_path, "wb") as f:
            pickle.dump(inputs, f)
        outputs = []
        for index, module_dir in enumerate((args.reference, args.new)):
            out_path = os.path.join(folder, f"out{index}")
            subprocess.run([sys.executable, __file__, module_dir, "--child", inputs_path,
                            out_path], check=True)
            with open(out_path, "rb") as f:
                outputs.append(pickle.load(f))
    differences = 0
    for text, old, new in zip(inputs, *outputs):
        for name in CALLS:
            if old[name] != new[name]:
                differences += 1
                if differences <= 20:
                    print(f"DIFFERENT {name}: {text[:200]!r}")
    print(f"{differences} differences")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
