"""Nested lists against prose, per source byte, on each road to HTML and on the parse.

Lists cost per item and prose per byte, so a list of one-word items is the engine's worst
shape per byte. Each shape is about 1 MB of source; every call is timed on its own and the
best of several rounds is kept (process time, so other load on the machine counts less):

- prose: paragraphs of plain words; prose with markup: paragraphs whose words carry strong,
  emphasis, code spans and links, as a README's do;
- lists of one-letter items, flat, two levels and five levels deep (each level two columns in);
- lists of two and five levels whose items are short sentences with the same markup.

Columns: `tovel.to_html(s)` (the plain road, which takes these shapes straight from their
lines), `tovel.to_html(s, positions=True)` (the parse and render) and `tovel.parse_json(s)`,
in MB/s of source, then each road's time per byte relative to prose with markup and to plain
prose (above 1: slower than that prose). The same table with HTML bytes written per second
would show lists and prose close together: a one-letter item writes five times its source.

    PYTHONPATH=build/dev taskset -c 2 python3 bench/lists_and_prose.py [--rounds N]
"""
import argparse
import random
import time

import tovel

SIZE = 1_000_000
WORDS = ["alpha", "beta", "gamma", "delta", "river", "stone", "light", "paper", "north",
         "quiet", "table", "green", "window", "simple", "number", "garden", "yellow", "market"]


def fill(unit_maker) -> str:
    parts = []
    size = 0
    while size < SIZE:
        unit = unit_maker()
        parts.append(unit)
        size += len(unit)
    return "".join(parts)


def marked_words(rng: random.Random, count: int) -> str:
    words = []
    for _ in range(count):
        word = rng.choice(WORDS)
        roll = rng.random()
        if roll < 0.05:
            word = f"*{word}*"
        elif roll < 0.10:
            word = f"/{word}/"
        elif roll < 0.15:
            word = f"`{word}_{rng.choice(WORDS)}`"
        elif roll < 0.19:
            word = f"[{word}](https://example.org/{rng.choice(WORDS)})"
        words.append(word)
    return " ".join(words)


def shapes() -> dict[str, str]:
    rng = random.Random(7)

    def plain_paragraph() -> str:
        lines = [" ".join(rng.choice(WORDS) for _ in range(12)) for _ in range(4)]
        return "\n".join(lines) + "\n\n"

    def marked_paragraph() -> str:
        return "\n".join(marked_words(rng, 12) for _ in range(4)) + "\n\n"

    def nested(levels: int, text) -> str:
        return "".join("  " * level + "- " + text() + "\n" for level in range(levels))

    return {
        "prose": fill(plain_paragraph),
        "prose with markup": fill(marked_paragraph),
        "flat list, one letter": fill(lambda: "- a\n- b\n"),
        "2 levels, one letter": fill(lambda: nested(2, lambda: "a")),
        "5 levels, one letter": fill(lambda: nested(5, lambda: "a")),
        "2 levels, sentences": fill(lambda: nested(2, lambda: marked_words(rng, 6))),
        "5 levels, sentences": fill(lambda: nested(5, lambda: marked_words(rng, 6))),
    }


ROADS = {
    "to_html": lambda s: tovel.to_html(s),
    "to_html, positions": lambda s: tovel.to_html(s, positions=True),
    "parse_json": lambda s: tovel.parse_json(s),
}


def best_rate(source: str, call, rounds: int) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.process_time()
        call(source)
        best = min(best, time.process_time() - start)
    return len(source.encode()) / best / 1e6


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    texts = shapes()
    rates = {name: {road: best_rate(text, call, args.rounds) for road, call in ROADS.items()}
             for name, text in texts.items()}
    header = "| shape | " + " | ".join(f"{road} MB/s" for road in ROADS)
    header += " | " + " | ".join(f"{road} vs prose with markup / prose" for road in ROADS) + " |"
    print(header)
    print("|---|" + "---:|" * (2 * len(ROADS)))
    for name, row in rates.items():
        cells = [f"{row[road]:.1f}" for road in ROADS]
        cells += [f"{rates['prose with markup'][road] / row[road]:.2f} / "
                  f"{rates['prose'][road] / row[road]:.2f}" for road in ROADS]
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
