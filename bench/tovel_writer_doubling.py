"""The canonical writer on adversarial inputs at doubling sizes: time and peak memory.

Each family builds a document of about 1x, 2x, 4x and 8x the base size (in bytes of the text
handed to the call) and writes it with `to_tovel` or `render_ast_json`. Every size runs in a
child process of its own, so that its peak resident memory is its own; the time is the best
of a few calls. A ratio is the time (or memory) of a size over that of the size before it: a
linear writer gives about 2, and anything above 2.5 per doubling is a finding.

The families are the ones where the writer's escape search has the most to do: documents
nested past the reader's depth cap, whose text holds block markers, and single paragraphs in
which every bracket or markup character needs its escape. The mixed-markup text is drawn
with a fresh seed on every run.

    python3 bench/tovel_writer_doubling.py                 # every family
    python3 bench/tovel_writer_doubling.py -k brackets     # families whose name holds "brackets"
    python3 bench/tovel_writer_doubling.py --base 32768    # a smaller base size (bytes)
"""

from __future__ import annotations

import argparse
import json
import math
import random
import subprocess
import sys

LIMIT = 2.5


def deep_named_containers(size: int, name: str = " note") -> str:
    """d named containers, each fence one colon shorter than the one outside it; the text
    grows with the square of d, so d is chosen from the size."""
    d = max(1, int(math.sqrt(max(1, size))))
    opens = [":" * (3 + d - i) + name for i in range(d)]
    closes = [":" * (3 + d - i) for i in reversed(range(d))]
    return "\n".join(opens + ["x"] + closes) + "\n"


def deep_lists(size: int) -> str:
    """Bullets each indented one level deeper, well past the reader's cap."""
    d = max(1, int(math.sqrt(max(1, size))))
    return "".join("  " * k + "- item\n" for k in range(d))


def one_text(text: str) -> str:
    return json.dumps({"type": "document", "srcByteLength": 0, "children": [
        {"type": "paragraph", "children": [{"type": "text", "value": text}]}]})


def bracket_text(size: int) -> str:
    return one_text("[]" * (size // 2))


def mixed_markup(size: int, seed: int) -> str:
    rng = random.Random(seed)
    pieces = ["a", " ", "*", "_", "[", "]", "(", ")", "{", "}", "`", "#", "/", "~", "^", ":",
              "!", "|", "<", ">", "$", "%", "-", "+", "=", '"', "'", "b c"]
    return one_text("".join(rng.choice(pieces) for _ in range(size)))


def alt_text_lines(size: int) -> str:
    lines = []
    total = 0
    i = 0
    while total < size:
        line = f"# line {i}" if i % 3 == 0 else f"1. item {i}"
        lines.append(line)
        total += len(line) + 1
        i += 1
    return json.dumps({"type": "document", "srcByteLength": 0, "children": [
        {"type": "image", "src": "i.png", "alt": "\n".join(lines)}]})


# Name: (function, builder of a text of about `size` bytes from a seed, multiple of the base
# size at 1x). The nested families start at four times the base, so that every size nests past
# the reader's depth cap of 200 (about 160 KB of containers).
FAMILIES = {
    "deep named containers (to_tovel)": (
        "to_tovel", lambda size, seed: deep_named_containers(size), 4),
    "deep fenced quotes (to_tovel)": (
        "to_tovel", lambda size, seed: deep_named_containers(size, " >"), 4),
    "deep lists past the cap (to_tovel)": ("to_tovel", lambda size, seed: deep_lists(size), 1),
    "brackets in one text (render_ast_json)": (
        "render_ast_json", lambda size, seed: bracket_text(size), 1),
    "mixed markup in one text (render_ast_json)": ("render_ast_json", mixed_markup, 1),
    "alt text of many lines (render_ast_json)": (
        "render_ast_json", lambda size, seed: alt_text_lines(size), 1),
}

CHILD = r"""
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
import tovel_writer_doubling as bench
import tovel
family, size, seed, rounds = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
function, build, _ = bench.FAMILIES[family]
text = build(size, seed)
call = getattr(tovel, function)
best = None
for _ in range(rounds):
    started = time.perf_counter()
    try:
        call(text) if function == "render_ast_json" else call(text, strict=True)
        outcome = "ok"
    except ValueError as error:
        outcome = str(error)[:60]
    elapsed = time.perf_counter() - started
    best = elapsed if best is None else min(best, elapsed)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"bytes": len(text), "seconds": best, "peak_kib": peak, "outcome": outcome}))
"""


def measure(family: str, size: int, seed: int, rounds: int) -> dict:
    here = str(__import__("pathlib").Path(__file__).resolve().parent)
    done = subprocess.run([sys.executable, "-c", CHILD, here, family, str(size), str(seed),
                           str(rounds)], capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-k", default="", help="only families whose name holds this text")
    parser.add_argument("--base", type=int, default=65536, help="base size in bytes")
    parser.add_argument("--rounds", type=int, default=3, help="calls per size (best counts)")
    args = parser.parse_args()
    seed = random.SystemRandom().randrange(1 << 32)
    print(f"seed {seed}, base {args.base} bytes, limit {LIMIT} per doubling")
    findings = 0
    for family in FAMILIES:
        if args.k not in family:
            continue
        base = args.base * FAMILIES[family][2]
        rows = [measure(family, base << k, seed, args.rounds) for k in range(4)]
        times = [row["seconds"] for row in rows]
        ratios = [later / max(earlier, 1e-9) for earlier, later in zip(times, times[1:])]
        over = [ratio for ratio in ratios if ratio > LIMIT]
        findings += bool(over)
        print(f"\n{family}{'  FINDING' if over else ''}")
        print(f"  {'bytes':>10} {'seconds':>9} {'ratio':>6} {'peak MiB':>9}  outcome")
        for k, row in enumerate(rows):
            ratio = f"{ratios[k - 1]:6.2f}" if k else "      "
            print(f"  {row['bytes']:>10} {row['seconds']:9.3f} {ratio} "
                  f"{row['peak_kib'] / 1024:9.1f}  {row['outcome']}")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
