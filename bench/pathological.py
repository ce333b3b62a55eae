"""Adversarial inputs at doubling sizes.

Each case builds a text of about 1x, 2x, 4x and 8x the base size (8x is at least 1 MB by
default), parses it through the public API and prints the time ratio between neighbouring
sizes. A linear parse gives ratios near 2; anything above 2.5 per doubling is a finding.

    python3 bench/pathological.py                 # every case
    python3 bench/pathological.py -k brackets     # cases whose name holds "brackets"
    python3 bench/pathological.py --base 65536    # a smaller base size (bytes)
"""

from __future__ import annotations

import argparse
import sys
import time
from typing import Callable

import tovel

LIMIT = 2.5


def repeat_to(unit: str, size: int) -> str:
    """`unit` repeated until the text is at least `size` bytes."""
    count = max(1, -(-size // max(1, len(unit.encode("utf-8")))))
    return unit * count


def nested(open_: str, close: str, size: int, middle: str = "x") -> str:
    """`open_` * n + middle + `close` * n, n chosen so that the text is about `size` bytes."""
    n = max(1, size // max(1, len(open_) + len(close)))
    return open_ * n + middle + close * n


def prefixed_lines(prefix: Callable[[int], str], body: str, size: int) -> str:
    """Line i is prefix(i) + body, until the text is about `size` bytes; depth grows by line."""
    lines = []
    total = 0
    i = 0
    while total < size:
        line = prefix(i) + body + "\n"
        lines.append(line)
        total += len(line)
        i += 1
    return "".join(lines)


def nested_lines(step: str, body: str, size: int, depth: int = 400) -> str:
    """Blocks nested `depth` deep through a repeated line prefix, repeated to `size` bytes."""
    one = "".join(step * d + body + "\n" for d in range(depth)) + "\n"
    return repeat_to(one, size)


def nested_list(marker: Callable[[int], str], size: int, depth: int = 400) -> str:
    one = "".join("  " * d + marker(d) + " item\n" for d in range(depth)) + "\n"
    return repeat_to(one, size)


def one_line(unit: str, size: int) -> str:
    """One line of `unit` repeated to about `size` bytes: every unit opens one more level."""
    return unit * max(1, size // len(unit)) + "x\n"


def nested_definitions(size: int, depth: int = 200) -> str:
    """Definition lists whose descriptions each hold the next list, `depth` deep, then a lazy
    line per level, innermost first, continuing the innermost description."""
    one = "".join("  " * d + ":: term\n" + "  " * d + ": description\n" for d in range(depth))
    lazy = "".join("  " * d + "lazy\n" for d in reversed(range(depth)))
    return repeat_to(one + lazy + "\n", size)


def quoted_definitions(size: int, depth: int = 200) -> str:
    """Definition lists whose descriptions each open a blockquote and hold the next list,
    `depth` deep, then `depth` flush lazy lines continuing the innermost quote; blocks of that
    shape, each with texts of its own, until the text is about `size` bytes."""
    blocks = []
    total = 0
    while total < size:
        i = len(blocks)
        one = "".join("  " * d + f":: t{i}\n" + "  " * d + f": > q{i}\n" for d in range(depth))
        block = one + f"lazy {i}\n" * depth + "\n"
        blocks.append(block)
        total += len(block)
    return "".join(blocks)


def colon_containers(size: int, closed: bool, depth: int = 300) -> str:
    opens = "".join(":" * (depth + 3 - d) + " note\n" for d in range(depth))
    closes = "".join(":" * (d + 4) + "\n" for d in range(depth)) if closed else ""
    return repeat_to(opens + "text\n" + closes + "\n", size)


CASES: dict[str, Callable[[int], str]] = {
    "nested brackets": lambda s: nested("[", "](u)", s),
    "unmatched open brackets": lambda s: repeat_to("[a ", s),
    "unmatched close brackets": lambda s: repeat_to("a] ", s),
    "bracket then parenthesis runs": lambda s: repeat_to("[a](", s),
    "emphasis runs *": lambda s: repeat_to("*a ", s),
    "emphasis runs /": lambda s: repeat_to("/a ", s),
    "emphasis runs _": lambda s: repeat_to("_a ", s),
    "emphasis runs ~": lambda s: repeat_to("~a ", s),
    "emphasis runs =": lambda s: repeat_to("=a ", s),
    "alternating markers": lambda s: repeat_to("*/_~=a", s),
    "nested braced constructs": lambda s: nested("{*{+{-{/{_", "_}/}-}+}*}", s),
    "nested insertions and deletions": lambda s: nested("{+{-", "-}+}", s),
    "nested substitutions": lambda s: nested("{~a~>", "~}", s),
    "unclosed braced openers": lambda s: repeat_to("{*{+a ", s),
    "nested blockquotes": lambda s: nested_lines("> ", "quote", s),
    "nested bullet lists": lambda s: nested_list(lambda d: "-", s),
    "nested task lists": lambda s: nested_list(lambda d: "- [ ]", s),
    "nested decimal lists": lambda s: nested_list(lambda d: "1.", s),
    "nested alphabetic lists": lambda s: nested_list(lambda d: "a.", s),
    "nested roman lists": lambda s: nested_list(lambda d: "i.", s),
    "nested colon containers, closed": lambda s: colon_containers(s, closed=True),
    "nested colon containers, unclosed": lambda s: colon_containers(s, closed=False),
    "backtick line without closers": lambda s: repeat_to("`a ``b ```c ", s),
    "backtick line with closers": lambda s: repeat_to("`a` ``b`` ", s),
    "fences without closers": lambda s: repeat_to("```\ncode\n~~~\nmore\n", s),
    "link reference definitions and references": lambda s: prefixed_lines(
        lambda i: f"[r{i}]: /u{i}\n[a][r{i}] ", "text", s
    ),
    "footnotes": lambda s: prefixed_lines(lambda i: f"[^n{i}]: note {i}\n\nsee [^n{i}] ", "x", s),
    "long table": lambda s: "| a | b | c |\n|---|---|---|\n" + repeat_to("| 1 | 2 | 3 |\n", s),
    "deep definition lists": lambda s: nested_definitions(s),
    "deep definition lists with quoted descriptions": lambda s: quoted_definitions(s),
    "nested inline notes": lambda s: nested("^[a ", "]", s),
    "nested images": lambda s: nested("![", "](u)", s),
    "references to one footnote": lambda s: "[^n]: note\n\n" + repeat_to("[^n] ", s),
    "headings with one title": lambda s: repeat_to("# Title\n\n", s),
    "quotes holding lists": lambda s: nested_lines("> - ", "item", s, depth=100),
    "one line of nested bullets": lambda s: one_line("- ", s),
    "one line of nested quoted bullets": lambda s: one_line("> - ", s),
    "one line of nested bulleted quotes": lambda s: one_line("- > ", s),
    "one line of nested ordered markers": lambda s: one_line("1. ", s),
    "one line of nested task markers": lambda s: one_line("- [ ] ", s),
    "one line of nested bullets, then a lazy line": lambda s: one_line("- ", s) + "lazy\n",
    "lines of nested quoted bullets": lambda s: prefixed_lines(
        lambda i: "> - " * 250 + f"x{i}", "", s
    ),
    "lines of nested bullets between blank lines": lambda s: prefixed_lines(
        lambda i: "- " * 250 + f"x{i}\n", "", s
    ),
    "lines of nested bullets below the cap, each with a lazy line": lambda s: prefixed_lines(
        lambda i: "- " * 150 + f"x{i}\nlazy\n", "", s
    ),
    "lines of nested ordered markers": lambda s: prefixed_lines(
        lambda i: "1. " * 250 + f"x{i}", "", s
    ),
    "attribute blocks without closers": lambda s: repeat_to("{#a .b key=", s),
    "long runs of hyphens": lambda s: repeat_to("-" * 997 + " ", s),
    "private-use characters": lambda s: repeat_to("\ue001\ue002\ue005\ue006 ", s),
}


def parse_seconds(text: str) -> float:
    """The best of up to five parses, stopping once two seconds are spent: short cases are
    noisy on a busy machine, long ones are not worth repeating."""
    best = float("inf")
    spent = 0.0
    for _ in range(5):
        start = time.perf_counter()
        tovel.parse_json(text)
        took = time.perf_counter() - start
        best = min(best, took)
        spent += took
        if spent > 2.0:
            break
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-k", default="", help="only cases whose name holds this text")
    parser.add_argument("--base", type=int, default=131072, help="base size in bytes")
    args = parser.parse_args()
    if not hasattr(tovel, "parse_json"):
        print("tovel.parse_json is not available in this build", file=sys.stderr)
        return 2
    worst = 0.0
    print(f"{'case':45} {'1x s':>8} {'ratios per doubling':>26}")
    for name, build in CASES.items():
        if args.k not in name:
            continue
        times = [parse_seconds(build(args.base * factor)) for factor in (1, 2, 4, 8)]
        # Below a millisecond the ratio is noise; floor the base so it cannot look quadratic.
        ratios = [max(b, 1e-3) / max(a, 1e-3) for a, b in zip(times, times[1:])]
        worst = max(worst, *ratios)
        flag = "  <-- over the limit" if max(ratios) > LIMIT else ""
        print(f"{name:45} {times[0]:8.4f} {' '.join(f'{r:8.2f}' for r in ratios)}{flag}")
    print(f"worst ratio per doubling: {worst:.2f} (limit {LIMIT})")
    return 0 if worst <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
