"""Document extensions (tables of contents, heading numbers, references, permalinks, glossary,
index) on thousands of headings and terms, at doubling sizes.

The index and the tables of contents repeat text from all over the document in every list
they write, so each list is paid for from a budget of the larger of 1,000,000 bytes and 8
times the source; many lists over many terms must stay linear. Each case renders 1x, 2x, 4x
and 8x its base count through `tovel.to_html` and prints the time ratio between neighbouring
sizes: near 2 is linear, above 2.5 is a finding.

Run with the module on the path: PYTHONPATH=build/dev taskset -c 2-7 python3 bench/...
"""
import argparse
import time

import tovel


def index_terms(n: int) -> str:
    return " ".join(f":index[term {k:06}]" for k in range(n)) + "\n\n::: index\n:::\n"


def index_lists(n: int) -> str:
    return " ".join(f":index[term {k:06}]" for k in range(n)) + "\n\n" + "::: index\n:::\n\n" * (n // 64)


def glossary(n: int) -> str:
    definitions = "".join(f":: Term {k:06}\n: Meaning {k}.\n\n" for k in range(n))
    uses = " ".join(f":term[Term {k:06}]" for k in range(n))
    return f"::: glossary\n{definitions}:::\n\n{uses}\n"


def headings(n: int) -> str:
    return "".join(f"{'#' * (1 + k % 3)} Heading {k:06}\n\ntext\n\n" for k in range(n))


def toc_directives(n: int) -> str:
    return headings(n) + "::: toc\n:::\n\n" * (n // 64)


def heading_references(n: int) -> str:
    return headings(n) + " ".join(f"[[Heading {k:06}]]" for k in range(n)) + "\n"


def long_title_references(n: int) -> str:
    return "{#t}\n# " + "word " * 2000 + "\n\n" + "</#t> " * n + "\n"


CASES = {
    "index: one list of n terms": (["index"], index_terms, 4096),
    "index: n/64 lists of n terms": (["index"], index_lists, 4096),
    "glossary: n terms, n uses": (["glossary"], glossary, 4096),
    "toc: n/64 directives, n headings": (["toc"], toc_directives, 4096),
    "numbers, permalinks, top toc": (
        ["heading-numbers", "heading-permalinks", "table-of-contents"],
        headings,
        4096,
    ),
    "n references to n headings": (["heading-reference"], heading_references, 4096),
    "numbers: n references to a long title": (["heading-numbers"], long_title_references, 4096),
    "n unclosed [[ in one paragraph": (["heading-reference"], lambda n: "[[a " * (16 * n), 4096),
}


def best_time(source: str, extensions: list, rounds: int) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.process_time()
        tovel.to_html(source, extensions=extensions)
        best = min(best, time.process_time() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    for name, (extensions, build, base) in CASES.items():
        count = int(base * args.scale)
        times = [best_time(build(count * f), extensions, args.rounds) for f in (1, 2, 4, 8)]
        ratios = " ".join(f"{b / a:.2f}" if a > 0 else "-" for a, b in zip(times, times[1:]))
        print(f"{name:34} {times[-1] * 1000:8.1f} ms at 8x   ratios {ratios}")


if __name__ == "__main__":
    main()
