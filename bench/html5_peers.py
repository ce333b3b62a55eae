"""The engine's HTML parser against the HTML parsers Python programs use.

Pages come from `html5_pages.py` with a fresh seed per run (printed, and `--seed` repeats a
run): at each size an article page and a forum page; or they are given as files (real pages). Each parser turns the whole page into
its tree:
- tovel: the engine's parser alone, through the benchmark program `html5_parse_bench` (the
  Python module has no public HTML parse yet); build it with
  `cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVEL_BUILD_MODULE=OFF
  -DTOVEL_BUILD_BENCH=ON && cmake --build build/bench --target html5_parse_bench`;
- selectolax with its Lexbor and its Modest back end (C parsers; the call includes encoding
  the str to UTF-8, as a Python program pays it);
- html5-parser (C, a gumbo fork, building an lxml tree);
- html5lib (pure Python), at the smallest size only.

MB/s is the median of the rounds over the page's UTF-8 bytes; memory is the growth of the
peak resident size during one parse, per source byte, in a fresh process per parser and page
whose high-water mark is reset (Linux `/proc/self/clear_refs`) after the page was read (for
tovel the benchmark program's own measure, taken the same way). `bash bench/peers_setup.sh` installs the peers.

    python3 bench/html5_peers.py                  # 100 KB, 1 MB, 5 MB
    python3 bench/html5_peers.py --sizes 100K --rounds 3
    python3 bench/html5_peers.py saved/*.html     # pages saved from the web, UTF-8
"""

from __future__ import annotations

import argparse
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import html5_pages  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
BENCH = ROOT / "build" / "bench" / "html5_parse_bench"

PEERS = {
    "selectolax (lexbor)": ("from selectolax.lexbor import LexborHTMLParser", "LexborHTMLParser(text)"),
    "selectolax (modest)": ("from selectolax.parser import HTMLParser", "HTMLParser(text)"),
    "html5-parser": ("import html5_parser", "html5_parser.parse(text)"),
    "html5lib": ("import html5lib", "html5lib.parse(text)"),
}

CHILD = """
import sys
{setup}


def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024


text = open(sys.argv[1], encoding="utf-8").read()
with open("/proc/self/clear_refs", "w") as f:  # the peak from here on is the parse's
    f.write("5")
before = status("VmRSS:")
tree = {call}
print(max(0, status("VmHWM:") - before))
"""


def size_of(text: str) -> int:
    text = text.strip().upper()
    for suffix, factor in (("K", 1000), ("M", 1000**2)):
        if text.endswith(suffix):
            return int(float(text[:-1]) * factor)
    return int(text)


def available(setup: str) -> bool:
    try:
        exec(setup, {})
        return True
    except Exception:
        return False


def time_peer(setup: str, call: str, text: str, rounds: int) -> float:
    scope: dict = {}
    exec(setup, scope)
    scope["text"] = text
    code = compile(call, "<peer>", "eval")
    eval(code, scope)  # warm-up
    samples = []
    for _ in range(rounds):
        start = time.perf_counter()
        eval(code, scope)
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def peer_memory(setup: str, call: str, path: pathlib.Path) -> int:
    out = subprocess.run([sys.executable, "-c", CHILD.format(setup=setup, call=call), str(path)],
                         capture_output=True, text=True, check=True)
    return int(out.stdout.strip())


def compare(label: str, path: pathlib.Path, text: str, peers: dict, rounds: int) -> None:
    data = text.encode("utf-8")
    shown = f"{len(data) / 1000:,.0f} KB"
    line = subprocess.run([str(BENCH), str(path)], capture_output=True, text=True,
                          check=True).stdout.split("\t")
    print(f"| {label} | {shown} | tovel | {float(line[2]):.1f} | {float(line[3]):.2f} |",
          flush=True)
    for name, (setup, call) in peers.items():
        if name == "html5lib" and len(data) > 200_000:
            continue
        seconds = time_peer(setup, call, text, rounds if name != "html5lib" else 1)
        memory = peer_memory(setup, call, path)
        print(f"| {label} | {shown} | {name} | {len(data) / seconds / 1e6:.1f} | "
              f"{memory / len(data):.2f} |", flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="100K,1M,5M")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seed", type=int, default=random.randrange(10**6))
    parser.add_argument("pages", nargs="*", help="UTF-8 pages to time instead of generated ones")
    args = parser.parse_args()
    if not BENCH.exists():
        print(f"{BENCH} is missing; see this script's doc string", file=sys.stderr)
        return 2
    peers = {name: spec for name, spec in PEERS.items() if available(spec[0])}
    print(f"seed {args.seed}; load average {os.getloadavg()[0]:.1f}; peers: {', '.join(peers)}")
    print(f"| page | size | parser | MB/s | peak memory growth per source byte |")
    print(f"|---|---:|---|---:|---:|")
    for name in args.pages:
        path = pathlib.Path(name)
        compare(path.name, path, path.read_bytes().decode("utf-8", "replace"), peers, args.rounds)
    sizes = [] if args.pages else [size_of(s) for s in args.sizes.split(",")]
    with tempfile.TemporaryDirectory() as folder:
        for size in sizes:
            for kind in ("article", "forum"):
                text = html5_pages.page(size, args.seed + size, kind)
                path = pathlib.Path(folder) / f"{kind}-{size}.html"
                path.write_bytes(text.encode("utf-8"))
                compare(kind, path, text, peers, args.rounds)
    print(f"load average after: {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
