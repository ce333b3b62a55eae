"""Block extensions on adversarial fence bodies at doubling sizes.

Diagram fences rewrite their source before it reaches the page ("&" and "<" in text mode,
"</" and "<!--" in JSON mode); code callouts and tab normalisation scan every code line. Each
case renders a fence body of 1x, 2x, 4x and 8x the base size through `tovel.to_html` and
prints the time ratio between neighbouring sizes: near 2 is linear, above 2.5 is a finding.

Run with the module on the path: PYTHONPATH=build/dev taskset -c 2-7 python3 bench/...
"""
import argparse
import time

import tovel


def fence(lang: str, body: str) -> str:
    return f"```{lang}\n{body}\n```\n"


CASES = {
    "mermaid fence of & and <": ("fenced-render", lambda n: fence("mermaid", "&<" * (n // 2))),
    "chart fence of </ and <!--": (
        "fenced-render-chart",
        lambda n: fence("chart", "</<!--" * (n // 6)),
    ),
    "callout markers on every line": (
        "code-callouts",
        lambda n: fence("py", "x <1>\n" * (n // 6)) + "<1> a\n" * (n // 6),
    ),
    "tabs in code": ("tab-normalize", lambda n: fence("", "\t" * n)),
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
    parser.add_argument("--base", type=int, default=256 * 1024)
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
