"""What the canonical writer costs on documents nobody tuned it for, against the reader.

Two corpora, each about `--size` bytes of Tovel source:

- real documentation: the Markdown files found under `--docs` (by default the machine's own
  documentation folders), drawn in an order shuffled by the run's seed and imported with
  `from_markdown`; the imported texts are the documents;
- the rich generator of bench/peers_rich.py, drawn from the same seed.

The seed is fresh on every run unless `--seed` gives one. For each corpus the table gives the
best of `--rounds` passes over all its documents of `parse_json`, `to_tovel` and
`render_ast_json` (of the JSON `parse_json` wrote), the time of reading that JSON alone, and
two ratios: `to_tovel` over `parse_json`, and `render_ast_json` over `to_tovel` plus the JSON
read. The read is timed by build/bench/ast_json_read_bench (its build command is in its
source); without it the table leaves the read out, which only makes the second ratio larger.

    python3 bench/tovel_writer_cost.py
    python3 bench/tovel_writer_cost.py --size 4000000 --docs /usr/share/doc --seed 7
"""

from __future__ import annotations

import argparse
import gc
import gzip
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import tovel  # noqa: E402
from peers import generate  # noqa: E402
from peers_rich import RichGenerator  # noqa: E402

DEFAULT_DOCS = ("/usr/share/doc", "/usr/share/gtk-doc", "/usr/lib/python3", "/opt", "/usr/local")
SKIP = ("/proc", "/sys", "/tmp", "/work", "/farm")


def markdown_files(roots: list[str]) -> list[pathlib.Path]:
    found = []
    for root in roots:
        for folder, dirs, files in os.walk(root, followlinks=False):
            if folder.startswith(SKIP):
                dirs[:] = []
                continue
            for name in files:
                if name.endswith((".md", ".markdown", ".md.gz")):
                    found.append(pathlib.Path(folder, name))
    return sorted(set(found))


def read_text(path: pathlib.Path) -> str | None:
    try:
        data = path.read_bytes()
        if path.suffix == ".gz":
            data = gzip.decompress(data)
        return data.decode("utf-8")
    except (OSError, UnicodeDecodeError, EOFError, gzip.BadGzipFile):
        return None


def real_documents(roots: list[str], size: int, rng: random.Random) -> tuple[list[str], int]:
    """Imported texts of real Markdown files, about `size` bytes in all, and the file count."""
    paths = markdown_files(roots)
    rng.shuffle(paths)
    documents, total, files = [], 0, 0
    for path in paths:
        if total >= size:
            break
        text = read_text(path)
        if not text or len(text) > size // 2:
            continue
        try:
            imported = tovel.from_markdown(text)["value"]
        except ValueError:
            continue
        documents.append(imported)
        total += len(imported.encode("utf-8"))
        files += 1
    return documents, files


def best_pass(call, documents: list[str], rounds: int) -> float:
    gc.collect()
    gc.disable()
    try:
        best = None
        for _ in range(rounds):
            started = time.thread_time()
            for document in documents:
                call(document)
            took = time.thread_time() - started
            best = took if best is None else min(best, took)
        return best
    finally:
        gc.enable()


def render_json(document: str) -> None:
    tovel.render_ast_json(document)


def json_read_seconds(reader: pathlib.Path, jsons: list[str]) -> float | None:
    """The best-of-three read of every JSON text by the engine's reader alone, or none."""
    if not reader.exists():
        return None
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for k, text in enumerate(jsons):
            path = pathlib.Path(folder, f"{k}.json")
            path.write_text(text, encoding="utf-8")
            paths.append(str(path))
        done = subprocess.run([str(reader), *paths], capture_output=True, text=True, check=True)
    return float(done.stdout.strip())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=1_000_000, help="bytes of source per corpus")
    parser.add_argument("--docs", action="append", help="folders searched for Markdown files")
    parser.add_argument("--seed", type=int, help="the run's seed (fresh by default)")
    parser.add_argument("--rounds", type=int, default=3, help="passes per call (best counts)")
    parser.add_argument("--reader", default=str(pathlib.Path(__file__).resolve().parent.parent
                                                / "build" / "bench" / "ast_json_read_bench"),
                        help="the JSON read benchmark program")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    rng = random.Random(seed)
    real, files = real_documents(args.docs or list(DEFAULT_DOCS), args.size, rng)
    rich = [generate(args.size, rng.randrange(1 << 32), RichGenerator).tovel]
    print(f"seed {seed}; real documentation: {files} files imported; rich: 1 document")
    print(f"{'corpus':24} {'MB':>6} {'parse_json s':>12} {'to_tovel s':>11} {'ast_json s':>11}"
          f" {'read s':>7} {'tovel/parse':>11} {'json/(tovel+read)':>17}")
    for name, documents in (("real documentation", real), ("rich generator", rich)):
        if not documents:
            print(f"{name:24} no documents")
            continue
        size = sum(len(d.encode("utf-8")) for d in documents)
        jsons = [tovel.parse_json(d) for d in documents]
        parse = best_pass(tovel.parse_json, documents, args.rounds)
        write = best_pass(tovel.to_tovel, documents, args.rounds)
        from_json = best_pass(render_json, jsons, args.rounds)
        read = json_read_seconds(pathlib.Path(args.reader), jsons)
        read_cell = f"{read:7.3f}" if read is not None else f"{'-':>7}"
        print(f"{name:24} {size / 1e6:6.2f} {parse:12.3f} {write:11.3f} {from_json:11.3f}"
              f" {read_cell} {write / parse:11.2f} {from_json / (write + (read or 0)):17.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
