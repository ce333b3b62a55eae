"""The engine's CommonMark parser and HTML writer against the Markdown engines it stands in for.

`tovel._markdown_html` (the engine's own CommonMark + GFM parser and writer), `pyromark.html`
and `cmarkgfm` read the same Markdown, with tables and strikethrough on, side by side in one
run: the Markdown half of bench/peers.py's seeded documents (a fresh seed per run unless
--seed is given) at 2 KB, 64 KB and 4 MB, and real documentation files (this repository's
Markdown files, and the CommonMark specification text when it is found beside the checkout).

Each size runs the engines interleaved over several rounds, the order rotating; the table
gives the median time as MB/s of input (MB = 10^6 bytes), the engine's time relative to
pyromark's and cmarkgfm's (below 1: faster), and the peak memory growth of one call in bytes
per byte of input, measured in a fresh process per engine and input that has made the same
call once before (resident size before the call against the peak during it, the peak reset
first, so memory taken in C counts).

    bash bench/peers_setup.sh          # installs pyromark and cmarkgfm when missing
    python3 bench/commonmark_peers.py
    python3 bench/commonmark_peers.py --quick --seed 7
"""

from __future__ import annotations

import argparse
import gc
import os
import pathlib
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import peers  # noqa: E402  (the seeded document generator)

ROOT = pathlib.Path(__file__).resolve().parent.parent
MIN_SAMPLE_SECONDS = 0.05
TABLES, STRIKETHROUGH = 1 << 1, 1 << 3


def engines():
    """The engines to time; cmarkgfm only where it is installed (its columns read "-")."""
    import pyromark
    import tovel

    options = pyromark.Options.ENABLE_TABLES | pyromark.Options.ENABLE_STRIKETHROUGH
    runs = {
        "tovel._markdown_html": lambda text: tovel._markdown_html(
            text, options=TABLES | STRIKETHROUGH),
        "pyromark.html": lambda text: pyromark.html(text, options=options),
    }
    try:
        import cmarkgfm
    except ImportError:
        return runs
    runs["cmarkgfm"] = cmarkgfm.github_flavored_markdown_to_html
    return runs


def sample(run, text):
    """Seconds per call: repeated until a sample lasts MIN_SAMPLE_SECONDS."""
    calls = 0
    start = time.perf_counter()
    while True:
        run(text)
        calls += 1
        took = time.perf_counter() - start
        if took >= MIN_SAMPLE_SECONDS:
            return took / calls


def time_inputs(text, rounds):
    runs = engines()
    names = list(runs)
    samples = {name: [] for name in names}
    for name in names:
        runs[name](text)  # warm up
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            samples[name].append(sample(runs[name], text))
    return {name: statistics.median(values) for name, values in samples.items()}


def _status_kib(field):
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise KeyError(field)


def memory_child(name, path):
    text = pathlib.Path(path).read_text(encoding="utf-8")
    run = engines()[name]
    # One call first: the first touch of each engine's code and tables is a fixed cost, not
    # growth with the input.
    run(text)
    gc.collect()
    try:
        # The peak resident size is reset here: a process started from a large parent
        # inherits the parent's peak in ru_maxrss, which would hide the call's growth.
        pathlib.Path("/proc/self/clear_refs").write_text("5")
        before = _status_kib("VmRSS")
        run(text)
        after = _status_kib("VmHWM")
    except OSError:
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        run(text)
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print((after - before) * 1024)


def memory_growth(text, workdir):
    path = os.path.join(workdir, "input.md")
    pathlib.Path(path).write_text(text, encoding="utf-8")
    growth = {}
    for name in engines():
        out = subprocess.run([sys.executable, __file__, "--memory-child", name, path],
                             capture_output=True, text=True, check=True)
        growth[name] = int(out.stdout.strip()) / max(1, len(text.encode()))
    return growth


def real_documents():
    """Markdown files of this repository, joined, and the CommonMark specification text."""
    docs = []
    mine = sorted(p for p in ROOT.rglob("*.md") if "build" not in p.parts)
    if mine:
        docs.append(("repository Markdown files", "\n\n".join(
            p.read_text(encoding="utf-8", errors="replace") for p in mine)))
    for spec in sorted((ROOT.parent / "shared" / "reference" / "commonmark").glob("spec*.txt")):
        docs.append((spec.name, spec.read_text(encoding="utf-8")))
    return docs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="2 KB and 64 KB, 3 rounds")
    parser.add_argument("--seed", type=int, default=None, help="generator seed (default: fresh)")
    parser.add_argument("--memory-child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_child:
        memory_child(*args.memory_child)
        return
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rounds = 3 if args.quick else args.rounds
    sizes = [2048, 65536] if args.quick else [2048, 65536, 4 * 1024 * 1024]
    inputs = [(peers.size_label(size), peers.generate(size, seed).markdown) for size in sizes]
    inputs += real_documents()
    print(f"seed {seed}; {rounds} rounds; load average before: {peers.load_average()}")
    rows = []
    with tempfile.TemporaryDirectory(prefix="tovel-commonmark-") as workdir:
        for label, text in inputs:
            seconds = time_inputs(text, rounds)
            growth = memory_growth(text, workdir)
            rows.append((label, len(text.encode()), seconds, growth))
    print(f"load average after: {peers.load_average()}\n")
    print("| input | bytes | tovel MB/s | pyromark MB/s | cmarkgfm MB/s | tovel / pyromark "
          "(time) | tovel / cmarkgfm (time) | memory growth, bytes per byte (tovel, pyromark, "
          "cmarkgfm) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for label, size, seconds, growth in rows:
        rate = {name: f"{size / secs / 1e6:.1f}" for name, secs in seconds.items()}
        ours = seconds["tovel._markdown_html"]
        relative = {name: f"{ours / secs:.2f}" for name, secs in seconds.items()}
        grown = {name: f"{g:.2f}" for name, g in growth.items()}
        print(f"| {label} | {size} | {rate['tovel._markdown_html']} | "
              f"{rate['pyromark.html']} | {rate.get('cmarkgfm', '-')} | "
              f"{relative['pyromark.html']} | {relative.get('cmarkgfm', '-')} | "
              f"{grown['tovel._markdown_html']}, {grown['pyromark.html']}, "
              f"{grown.get('cmarkgfm', '-')} |")


if __name__ == "__main__":
    main()
