#!/usr/bin/env python3
"""Compares two builds of the module on the same inputs and lists every input they answer
differently: the check that a refactoring changed nothing, or changed only what it meant to.

    differential.py OLD_DIR NEW_DIR [--random N] [--seed S] [--corpus DIR ...]
                    [--call EXPR ...] [--show K]

OLD_DIR and NEW_DIR each hold a built `tovel` extension (for example build/module of two
checkouts). The inputs are every string literal of the test suites (the fuzz seeds of
fuzz/make_corpus.py), the files of each --corpus folder (a fuzz corpus: the first byte is the
target's control byte and is dropped), and N random documents built from fragments of the
language (default 3000). Each --call is a Python expression over `tovel` and the input `s`;
the default compares `parse_json` with positions on and off. A call that raises is compared
by its exception type and text.

Each build runs in its own process (two modules named `tovel` cannot share one), and answers
are compared by digest. Exit status 1 when any input differs.
"""
import argparse
import hashlib
import importlib.util
import json
import pathlib
import random
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_CALLS = ["tovel.parse_json(s)", "tovel.parse_json(s, positions=False)"]

# Fragments that open, close and nest the constructs whose interplay a change may disturb.
BLOCK_FRAGMENTS = [
    "# Heading {#id}", "## Two *b*", "- item", "  - nested", "1. one", "a) alpha", "- [x] task",
    "> quote", "> > deeper", "::: note", ":::", "::: >", "::: |", ":::: warning Title", "```",
    "```python", "~~~", "| a | b |", "|---|:-:|", "| ^ | > |", ":: term", ": description",
    "[^1]: note body", "[ref]: /url \"title\"", "*[HTML]: Hyper", "---", "%%% comment", "%%%",
    "{.cls #i key=v}", "![alt](img.png)", "Caption: a caption", "$$", "x = 1", "", "", "",
    "    indented", "\tTabbed", "+ plus", "    ~~~", "    > q", "     # h", "{{ include }}",
]
INLINE_FRAGMENTS = [
    "text", "*strong*", "/em/", "_under_", "~strike~", "^sup^", ",sub,", "=mark=", "`code`",
    "``a`b``", "[link](/u)", "[ref][]", "[^1]", "^[inline note]", "<https://x.y>", "@mention",
    "#tag", "{+ins+}", "{-del-}", "{~a~>b~}", "{#c#}", "{=hi=}", ":sym:", "\"quoted\"",
    "'single'", "--", "---", "...", "\\*", "[span]{.c}", "$x$", "{% raw %}", "&amp;", "<b>",
    "*", "_", "[", "]", "{", "}", "(", ")", "\u00e9", "\u05d0", "\U0001F600", "\u202e",
]


def random_document(rng: random.Random) -> str:
    lines = []
    for _ in range(rng.randint(1, 14)):
        block = rng.choice(BLOCK_FRAGMENTS)
        inline = " ".join(rng.choice(INLINE_FRAGMENTS) for _ in range(rng.randint(0, 5)))
        indent = rng.choice(["", "", "", "  ", "    ", "\t", " "])
        lines.append(indent + (block + " " + inline).strip())
    return "\n".join(lines) + rng.choice(["", "\n", "\n\n"])


def test_strings() -> list[str]:
    spec = importlib.util.spec_from_file_location("make_corpus", ROOT / "fuzz" / "make_corpus.py")
    corpus = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(corpus)
    seeds = set()
    for path in sorted((ROOT / "tests" / "cpp").rglob("*.cc")):
        seeds.update(corpus.cpp_strings(path.read_text(encoding="utf-8", errors="replace")))
    for path in sorted((ROOT / "tests" / "python").rglob("*.py")):
        seeds.update(corpus.python_strings(path.read_text(encoding="utf-8", errors="replace")))
    return sorted(seed.decode("utf-8", "replace") for seed in seeds)


def dump(module_dir: str, inputs_path: str, calls: list[str], out_path: str) -> None:
    sys.path.insert(0, module_dir)
    import tovel  # noqa: the build under test

    inputs = json.loads(pathlib.Path(inputs_path).read_text())
    with open(out_path, "w") as out:
        for s in inputs:
            answers = []
            for call in calls:
                try:
                    answers.append(repr(eval(call, {"tovel": tovel, "s": s})))
                except Exception as error:  # compared like any answer
                    answers.append(f"{type(error).__name__}: {error}")
            out.write(hashlib.sha1("\0".join(answers).encode("utf-8", "surrogatepass"))
                      .hexdigest() + "\n")


def main() -> int:
    if len(sys.argv) > 1 and sys.argv[1] == "--dump":
        dump(sys.argv[2], sys.argv[3], json.loads(sys.argv[4]), sys.argv[5])
        return 0
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--random", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--corpus", action="append", default=[])
    parser.add_argument("--call", action="append", default=[])
    parser.add_argument("--show", type=int, default=10)
    args = parser.parse_args()

    inputs = test_strings()
    for folder in args.corpus:
        for path in sorted(pathlib.Path(folder).iterdir()):
            inputs.append(path.read_bytes()[1:].decode("utf-8", "replace"))
    rng = random.Random(args.seed)
    inputs += [random_document(rng) for _ in range(args.random)]
    calls = args.call or DEFAULT_CALLS

    with tempfile.TemporaryDirectory() as tmp:
        inputs_path = pathlib.Path(tmp) / "inputs.json"
        inputs_path.write_text(json.dumps(inputs))
        digests = []
        for side, module_dir in (("old", args.old), ("new", args.new)):
            out = pathlib.Path(tmp) / side
            subprocess.run([sys.executable, __file__, "--dump", module_dir, str(inputs_path),
                            json.dumps(calls), str(out)], check=True)
            digests.append(out.read_text().split())
    differing = [i for i, (a, b) in enumerate(zip(*digests)) if a != b]
    print(f"differential: {len(inputs)} inputs, {len(calls)} calls each, "
          f"{len(differing)} differ")
    for i in differing[:args.show]:
        print("  differs:", json.dumps(inputs[i])[:300])
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
