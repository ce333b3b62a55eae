"""Inline extensions on adversarial paragraphs at doubling sizes.

Autolinks, wiki links and citations are offered every position of a paragraph; each case
builds one long paragraph of near-misses (schemes without a body, words that are almost
e-mail addresses, brackets that never close) and renders it through `tovel.to_html` at 1x,
2x, 4x and 8x the base size, printing the time ratio between neighbouring sizes: near 2 is
linear, above 2.5 is a finding.

Run with the module on the path: PYTHONPATH=build/dev taskset -c 2-7 python3 bench/...
"""
import argparse
import time

import tovel


def repeat(unit: str, n: int) -> str:
    return unit * max(1, n // len(unit))


CASES = {
    "schemes without a body": ("autolink", lambda n: repeat("https:// http://. ", n)),
    "one long local part": ("autolink", lambda n: repeat("a", n) + "@x"),
    "dotted words, no @": ("autolink", lambda n: repeat("a.b-c_d%", n)),
    "addresses, bad domains": ("autolink", lambda n: repeat("a@b.c1 ", n)),
    "URL of trailing marks": ("autolink", lambda n: "http://" + repeat(".,;:!?", n)),
    "wiki brackets never closed": ("wikilinks", lambda n: repeat("[[a ", n)),
    "wiki brackets, ] in targets": ("wikilinks", lambda n: repeat("[[a]b ", n) + "]]"),
    "wiki openers, one far ]": ("wikilinks", lambda n: repeat("[[a ", n) + "]x ]]"),
    "citation brackets never closed": ("citations", lambda n: repeat("[see @a, p. 4 ", n)),
    "citation groups, undefined": ("citations", lambda n: repeat("[see @a, p. 4; @b] ", n)),
    "groups nested in locators": ("citations", lambda n: repeat("[@a, ", n) + "]" * (n // 5)),
    "quotes and apostrophes": ("smart-quotes", lambda n: repeat("'a' \"b\" c'd ", n)),
}


def best_time(source: str, extension: str, rounds: int) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.process_time()
        tovel.to_html(source, extensions=[extension])
        best = min(best, time.process_time() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", type=int, default=64 * 1024)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    for name, (extension, build) in CASES.items():
        times = [
            best_time(build(args.base * factor), extension, args.rounds) for factor in (1, 2, 4, 8)
        ]
        ratios = " ".join(f"{b / a:.2f}" if a > 0 else "-" for a, b in zip(times, times[1:]))
        print(f"{name:32} {times[-1] * 1000:8.1f} ms at 8x   ratios {ratios}")


if __name__ == "__main__":
    main()
