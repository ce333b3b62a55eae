"""The engine against the Markdown engines that people use in its place.

A seeded generator writes one logical document twice: in Tovel and in CommonMark with the
GitHub tables. The document is a run of pages in three shapes (a project README, a page of
documentation and a blog post): headings, prose with emphasis, strong, code spans and links,
nested bullet and ordered lists, fenced code blocks, quotes and pipe tables. Before anything
is timed both texts are parsed (`tovel.parse` for the Tovel text, markdown-it-py's token
stream for the Markdown text) and must hold the same constructs in the same numbers and the
same text in the same order; otherwise the script stops, because a speed comparison between
two different documents says nothing.

Then, at each size, the engines run interleaved over several rounds (every round calls each
engine once, the order rotating between rounds) and the table gives the median time as MB/s
of each engine's own input (MB = 10^6 bytes), tovel.to_html's time relative to cmarkgfm and
to pyromark (above 1: tovel is slower), and the peak memory growth of one call, measured in a
fresh process per engine and size: the child loads the input, reads its peak resident size,
runs the engine once and reads it again, so memory taken in C counts as well as Python's.

Besides `to_html` (which offers simple documents to its direct road first) the engine runs
on its parse-and-render road (`to_html(s, positions=False)`, "full road"), with the `toc`
extension and with the "article" profile, and as `parse_json`. A second document,
bench/peers_rich.py's, rich in the language's own constructs, is drawn from a fresh seed per
run (`--seed` repeats one) and is not checked construct for construct, since Markdown cannot
say all of it; its Tovel construct counts are printed instead. The run ends with nested lists
against prose on the full road (bench/lists_and_prose.py's shapes and timing).

The peers are benchmark-only; `bash bench/peers_setup.sh` installs the ones missing into the
Python that runs this script (PYTHON, default python3).

    bash bench/peers_setup.sh
    python3 bench/peers.py                       # 2 KiB, 64 KiB and 4 MiB, 7 rounds
    python3 bench/peers.py --quick               # 2 KiB and 64 KiB, 3 rounds
    python3 bench/peers.py --sizes 16K,1M --rounds 5
    python3 bench/peers.py --documents rich --engines "tovel full road,cmarkgfm,pyromark"

Timings are wall-clock with the collector enabled, as a program would run them; small inputs
are called repeatedly within one sample so that a sample lasts at least 50 ms. The load
average is printed before and after: on a shared machine read the figures as such.
"""

from __future__ import annotations

import argparse
import gc
import os
import random
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable

SEED = 20250817
MIN_SAMPLE_SECONDS = 0.05
LINE_WIDTH = 78

# ---------------------------------------------------------------------------------------------
# The engines. Each factory imports its engine and returns a callable over the source text,
# so that the parent and the memory children set them up the same way (and an import is
# never part of a measurement). `rich` is true for the second document (bench/peers_rich.py),
# whose Markdown half has footnotes, smart punctuation and inline HTML: the peers that can
# read them are called with those options on.


def _tovel_to_html(rich: bool = False) -> Callable[[str], object]:
    import tovel

    return tovel.to_html


def _tovel_full_road(rich: bool = False) -> Callable[[str], object]:
    # Any option keeps the document off the direct road: this is the parse and render that
    # every call with an extension, a profile or an option takes.
    import tovel

    return lambda text: tovel.to_html(text, positions=False)


def _tovel_toc(rich: bool = False) -> Callable[[str], object]:
    import tovel

    return lambda text: tovel.to_html(text, extensions=["toc"])


def _tovel_profile(rich: bool = False) -> Callable[[str], object]:
    # "article" has no length limit, so it runs at every size.
    import tovel

    return lambda text: tovel.to_html(text, profile="article")


def _tovel_parse_json(rich: bool = False) -> Callable[[str], object]:
    import tovel

    return tovel.parse_json


def _cmarkgfm(rich: bool = False) -> Callable[[str], object]:
    import cmarkgfm

    if not rich:
        return cmarkgfm.github_flavored_markdown_to_html
    from cmarkgfm.cmark import Options

    options = Options.CMARK_OPT_FOOTNOTES | Options.CMARK_OPT_SMART | Options.CMARK_OPT_UNSAFE
    return lambda text: cmarkgfm.github_flavored_markdown_to_html(text, options=options)


def _pyromark(rich: bool = False) -> Callable[[str], object]:
    import pyromark

    options = pyromark.Options.ENABLE_TABLES | pyromark.Options.ENABLE_STRIKETHROUGH
    if rich:
        options |= (pyromark.Options.ENABLE_FOOTNOTES
                    | pyromark.Options.ENABLE_SMART_PUNCTUATION)
    return lambda text: pyromark.html(text, options=options)


def _markdown_it_parser():
    from markdown_it import MarkdownIt

    return MarkdownIt("commonmark").enable(["table", "strikethrough"])


def _markdown_it(rich: bool = False) -> Callable[[str], object]:
    return _markdown_it_parser().render


def _mistune(rich: bool = False) -> Callable[[str], object]:
    import mistune

    return mistune.create_markdown(plugins=["table", "strikethrough"])


@dataclass(frozen=True)
class Engine:
    name: str
    reads_tovel: bool
    factory: Callable[[bool], Callable[[str], object]]


ENGINES = (
    Engine("tovel.to_html", True, _tovel_to_html),
    Engine("tovel full road", True, _tovel_full_road),
    Engine("tovel.to_html toc", True, _tovel_toc),
    Engine("tovel.to_html article", True, _tovel_profile),
    Engine("tovel.parse_json", True, _tovel_parse_json),
    Engine("cmarkgfm", False, _cmarkgfm),
    Engine("pyromark", False, _pyromark),
    Engine("markdown-it-py", False, _markdown_it),
    Engine("mistune", False, _mistune),
)
ENGINE_BY_NAME = {engine.name: engine for engine in ENGINES}

# ---------------------------------------------------------------------------------------------
# The generator. Every piece is produced in both spellings at once, so the two texts differ
# only where the languages spell a construct differently (emphasis and strong).
#
# The prose uses lowercase words of three letters or more, commas and full stops only: no
# quotes, dashes or other characters that either language turns into something else. A
# wrapped line always starts with a plain word that does not end a sentence, so no line can
# be read as a list item, a quote, a table row or any other block opener in either language.

WORDS = (
    "able about above across after again against along already also although always among "
    "another answer anyone around asked away back became because become before began behind "
    "being believe below best better between beyond both bring brought build built call came "
    "cannot care carry case cause certain change check clear close come common complete could "
    "course cover current data deal decide deep different done down during each early easy "
    "either else enough even every example fact family far fast feel field figure file final "
    "find first follow force form found free from full further gave general give given good "
    "great group grow half hand hard have head hear help here high hold home however idea "
    "important include inside instead interest into itself just keep kind know large last "
    "later learn least leave left less level light like line list little long look made main "
    "make many mean might more most move much must name near need never next none normal "
    "nothing notice number often only open order other over page part pass past place plain "
    "point possible power present problem process public quite rather read ready real reason "
    "record rest result right road round rule same second seem sense served several shape "
    "short should show side simple since single small some soon sound space stand start state "
    "still stop story such sure system table take tell than that their them then there these "
    "they thing think this those though through time today together took toward tree true "
    "turn under until upon used useful usual value very want water well went were what when "
    "where which while whole will with within without word work world would write year young"
).split()

IDENTIFIERS = (
    "parse to_html render_page load_config max_depth source_text read_file open_stream "
    "node.children doc.title str.join dict.get json.loads os.path.join len(items) "
    "width=80 --output --verbose config.toml index.md build/ src/main.c make_all"
).split()

LANGUAGES = ("python", "sh", "json", "toml", "c", "rust")

CODE_LINES = {
    "python": (
        "def {a}(source, depth=3):",
        "    result = {b}(source)",
        "    for item in result.{a}:",
        "        print(item, depth)",
        "    return {b}(result)",
        "import {a}",
        "{a} = {b}.get('{c}', None)",
    ),
    "sh": (
        "pip install {a}-{b}",
        "{a} --input {c}.txt --output out/{b}.html",
        "export {A}_HOME=$HOME/.{a}",
        "cd {b} && make {c}",
    ),
    "json": ('{{"{a}": {{"{b}": 3, "{c}": true}}}}', '  "{a}": ["{b}", "{c}"],'),
    "toml": ("[{a}]", '{b} = "{c}"', "{a}_{b} = 42", "enabled = true"),
    "c": (
        "static int {a}(const char *{b}, size_t n) {{",
        "    for (size_t i = 0; i < n; ++i) {c}[i] = {b}[i];",
        "    return {a}_{b}(n);",
        "}}",
    ),
    "rust": (
        "fn {a}({b}: &str) -> Result<(), Error> {{",
        "    let {c} = {b}.lines().count();",
        "    println!(\"{{}}\", {c});",
        "}}",
    ),
}


@dataclass
class Pair:
    """One piece of the document in both spellings."""

    tovel: str
    markdown: str

    @staticmethod
    def same(text: str) -> "Pair":
        return Pair(text, text)


@dataclass
class Atom:
    """An unbreakable piece of a line of prose; a line may be wrapped before it when it is
    breakable (a plain word that does not end a sentence)."""

    pair: Pair
    breakable: bool


class Generator:
    def __init__(self, seed: int) -> None:
        self.rng = random.Random(seed)

    # -- words and inlines ----------------------------------------------------------------

    def words(self, low: int, high: int) -> list[str]:
        return [self.rng.choice(WORDS) for _ in range(self.rng.randint(low, high))]

    def title(self, low: int = 2, high: int = 5) -> str:
        words = self.words(low, high)
        return " ".join([words[0].capitalize()] + words[1:])

    def identifier(self) -> str:
        return self.rng.choice(IDENTIFIERS)

    def url(self) -> str:
        path = "/".join(self.words(1, 3))
        return f"https://example.org/{path}"

    def construct(self) -> Pair:
        """An inline construct: emphasis, strong, a code span or a link."""
        kind = self.rng.random()
        if kind < 0.3:
            text = " ".join(self.words(1, 3))
            return Pair(f"/{text}/", f"*{text}*")
        if kind < 0.5:
            text = " ".join(self.words(1, 2))
            return Pair(f"*{text}*", f"**{text}**")
        if kind < 0.75:
            return Pair.same(f"`{self.identifier()}`")
        text = " ".join(self.words(1, 3))
        return Pair.same(f"[{text}]({self.url()})")

    def sentence(self, density: float) -> list[Atom]:
        """Six to sixteen atoms, capitalised, ending with a full stop; each atom is an inline
        construct with probability `density`."""
        atoms: list[Atom] = []
        count = self.rng.randint(6, 16)
        for index in range(count):
            if index > 0 and self.rng.random() < density:
                atoms.append(Atom(self.construct(), False))
            else:
                word = self.rng.choice(WORDS)
                if index == 0:
                    word = word.capitalize()
                breakable = True
                if index == count - 1:
                    word += "."
                    breakable = False
                elif self.rng.random() < 0.08:
                    word += ","
                atoms.append(Atom(Pair.same(word), breakable and index > 0))
        if not atoms[-1].pair.tovel.endswith("."):
            last = atoms[-1].pair
            atoms[-1] = Atom(Pair(last.tovel + ".", last.markdown + "."), False)
        # The first word of a sentence follows a full stop: a line may start there.
        atoms[0] = Atom(atoms[0].pair, True)
        return atoms

    def wrap(self, atoms: list[Atom], prefix: str = "") -> Pair:
        """The atoms as lines of at most LINE_WIDTH bytes (of the Tovel spelling), broken at
        the same atoms in both spellings, each line starting with `prefix`."""
        tovel_lines: list[list[str]] = [[]]
        markdown_lines: list[list[str]] = [[]]
        width = len(prefix)
        for atom in atoms:
            piece = atom.pair.tovel
            if tovel_lines[-1] and atom.breakable and width + 1 + len(piece) > LINE_WIDTH:
                tovel_lines.append([])
                markdown_lines.append([])
                width = len(prefix)
            width += len(piece) + (1 if tovel_lines[-1] else 0)
            tovel_lines[-1].append(piece)
            markdown_lines[-1].append(atom.pair.markdown)
        return Pair(
            "\n".join(prefix + " ".join(line) for line in tovel_lines),
            "\n".join(prefix + " ".join(line) for line in markdown_lines),
        )

    def prose(self, sentences: int, density: float, prefix: str = "") -> Pair:
        atoms: list[Atom] = []
        for _ in range(sentences):
            atoms.extend(self.sentence(density))
        return self.wrap(atoms, prefix)

    def item_text(self) -> Pair:
        """A list item's one line: a few words with at most one construct among them."""
        atoms = [Atom(Pair.same(w), False) for w in self.words(2, 7)]
        atoms[0] = Atom(Pair.same(atoms[0].pair.tovel.capitalize()), False)
        if self.rng.random() < 0.5:
            atoms.insert(self.rng.randint(1, len(atoms)), Atom(self.construct(), False))
        return Pair(
            " ".join(a.pair.tovel for a in atoms), " ".join(a.pair.markdown for a in atoms)
        )

    # -- blocks ---------------------------------------------------------------------------

    def heading(self, level: int) -> Pair:
        text = self.title()
        if self.rng.random() < 0.15:
            text += f" with `{self.identifier()}`"
        return Pair.same("#" * level + " " + text)

    def paragraph(self, low: int = 2, high: int = 5, density: float = 0.12) -> Pair:
        return self.prose(self.rng.randint(low, high), density)

    def quote(self) -> Pair:
        return self.prose(self.rng.randint(1, 3), 0.1, prefix="> ")

    def bullet_list(self, depth: int = 0, indent: str = "") -> Pair:
        tovel: list[str] = []
        markdown: list[str] = []
        for _ in range(self.rng.randint(2, 5)):
            text = self.item_text()
            tovel.append(f"{indent}- {text.tovel}")
            markdown.append(f"{indent}- {text.markdown}")
            if depth < 2 and self.rng.random() < 0.3:
                nested = self.bullet_list(depth + 1, indent + "  ")
                tovel.append(nested.tovel)
                markdown.append(nested.markdown)
        return Pair("\n".join(tovel), "\n".join(markdown))

    def ordered_list(self) -> Pair:
        tovel: list[str] = []
        markdown: list[str] = []
        for number in range(1, self.rng.randint(3, 6) + 1):
            text = self.item_text()
            tovel.append(f"{number}. {text.tovel}")
            markdown.append(f"{number}. {text.markdown}")
            if self.rng.random() < 0.3:
                nested = self.bullet_list(1, "   ")
                tovel.append(nested.tovel)
                markdown.append(nested.markdown)
        return Pair("\n".join(tovel), "\n".join(markdown))

    def code_block(self, language: str | None = None) -> Pair:
        language = language or self.rng.choice(LANGUAGES)
        templates = CODE_LINES[language]
        first = self.rng.randrange(len(templates))
        lines = []
        for index in range(self.rng.randint(2, 9)):
            a, b, c = self.words(3, 3)
            template = templates[(first + index) % len(templates)]
            lines.append(template.format(a=a, b=b, c=c, A=a.upper()))
        return Pair.same("\n".join([f"```{language}", *lines, "```"]))

    def cell(self) -> Pair:
        kind = self.rng.random()
        if kind < 0.25:
            return Pair.same(f"`{self.identifier()}`")
        if kind < 0.4:
            return Pair.same(str(self.rng.randint(0, 4096)))
        if kind < 0.5:
            word = self.rng.choice(WORDS)
            return Pair(f"*{word}*", f"**{word}**")
        return Pair.same(" ".join(self.words(1, 4)))

    def table(self, rows: tuple[int, int] = (2, 6)) -> Pair:
        columns = self.rng.randint(2, 4)
        header = [self.rng.choice(WORDS).capitalize() for _ in range(columns)]
        lines = [Pair.same("| " + " | ".join(header) + " |")]
        lines.append(Pair.same("|" + "---|" * columns))
        for _ in range(self.rng.randint(*rows)):
            cells = [self.cell() for _ in range(columns)]
            lines.append(
                Pair(
                    "| " + " | ".join(c.tovel for c in cells) + " |",
                    "| " + " | ".join(c.markdown for c in cells) + " |",
                )
            )
        return Pair("\n".join(p.tovel for p in lines), "\n".join(p.markdown for p in lines))

    # -- page shapes ----------------------------------------------------------------------

    def readme(self):
        yield self.heading(1)
        yield self.paragraph(1, 3, 0.15)
        yield Pair.same("## Installation")
        yield self.code_block("sh")
        yield Pair.same("## Usage")
        yield self.paragraph(1, 2)
        yield self.code_block("python")
        yield Pair.same("## Features")
        yield self.bullet_list()
        yield Pair.same("## Options")
        yield self.table()
        yield Pair.same("## Contributing")
        yield self.paragraph(1, 3)
        yield self.ordered_list()
        yield Pair.same("## License")
        yield self.paragraph(1, 1)

    def documentation(self):
        yield self.heading(1)
        yield self.paragraph(2, 4, 0.2)
        for _ in range(self.rng.randint(3, 6)):
            yield self.heading(2)
            yield self.paragraph(2, 5, 0.2)
            for _ in range(self.rng.randint(1, 3)):
                yield self.heading(3)
                yield self.paragraph(1, 4, 0.2)
                choice = self.rng.random()
                if choice < 0.3:
                    yield self.code_block()
                elif choice < 0.5:
                    yield self.table((3, 10))
                elif choice < 0.7:
                    yield self.ordered_list()
                elif choice < 0.85:
                    yield self.quote()
                else:
                    yield self.bullet_list()

    def blog(self):
        yield self.heading(1)
        yield self.paragraph(2, 3, 0.1)
        for _ in range(self.rng.randint(4, 10)):
            yield self.paragraph(3, 7, 0.1)
            choice = self.rng.random()
            if choice < 0.2:
                yield self.quote()
            elif choice < 0.35:
                yield self.heading(2)
            elif choice < 0.45:
                yield self.bullet_list()
            elif choice < 0.55:
                yield self.code_block()

    def blocks(self):
        """Pages in turn, README first, without end."""
        shapes = (self.readme, self.documentation, self.blog)
        page = 0
        while True:
            yield from shapes[page % len(shapes)]()
            page += 1


def generate(size: int, seed: int = SEED, generator: type = Generator) -> Pair:
    """A document whose Tovel text is at least `size` bytes (by at most one block)."""
    tovel: list[str] = []
    markdown: list[str] = []
    length = 0
    for block in generator(seed).blocks():
        tovel.append(block.tovel)
        markdown.append(block.markdown)
        length += len(block.tovel) + 2
        if length >= size:
            break
    return Pair("\n\n".join(tovel) + "\n", "\n\n".join(markdown) + "\n")


# ---------------------------------------------------------------------------------------------
# Verification: construct counts and the text in document order, from both parsers.

TOVEL_KINDS = {
    "paragraph": "paragraph",
    "block_quote": "quote",
    "list_item": "list item",
    "code_block": "code block",
    "table": "table",
    "table_row": "table row",
    "table_cell": "table cell",
    "emphasis": "emphasis",
    "strong": "strong",
    "code": "code span",
    "link": "link",
    "soft_break": "soft break",
}

MARKDOWN_KINDS = {
    "paragraph_open": "paragraph",
    "blockquote_open": "quote",
    "bullet_list_open": "bullet list",
    "ordered_list_open": "ordered list",
    "list_item_open": "list item",
    "fence": "code block",
    "table_open": "table",
    "tr_open": "table row",
    "th_open": "table cell",
    "td_open": "table cell",
    "em_open": "emphasis",
    "strong_open": "strong",
    "code_inline": "code span",
    "link_open": "link",
    "softbreak": "soft break",
}


@dataclass
class Census:
    counts: dict[str, int] = field(default_factory=dict)
    text: list[str] = field(default_factory=list)

    def count(self, kind: str) -> None:
        self.counts[kind] = self.counts.get(kind, 0) + 1


def tovel_census(source: str) -> Census:
    import tovel

    census = Census()
    stack = [tovel.parse(source, positions=False)]
    while stack:
        node = stack.pop()
        kind = node["type"]
        if kind == "heading":
            census.count(f"heading {node['level']}")
        elif kind == "list":
            census.count("ordered list" if node["ordered"] else "bullet list")
        elif kind in TOVEL_KINDS:
            census.count(TOVEL_KINDS[kind])
        elif kind not in ("document", "text"):
            census.count(f"other: {kind}")
        if kind in ("text", "code"):
            census.text.append(node["value"])
        elif kind == "code_block":
            census.text.append(node["content"])
        elif kind == "soft_break":
            census.text.append("\n")
        children = node.get("children") or node.get("items") or node.get("rows") or node.get(
            "cells"
        ) or []
        stack.extend(reversed(children))
    return census


def markdown_census(source: str) -> Census:
    census = Census()
    stack = list(reversed(_markdown_it_parser().parse(source)))
    while stack:
        token = stack.pop()
        kind = token.type
        if kind == "heading_open":
            census.count(f"heading {token.tag[1:]}")
        elif kind in MARKDOWN_KINDS:
            census.count(MARKDOWN_KINDS[kind])
        elif kind.endswith("_close") or kind in ("inline", "text", "thead_open", "tbody_open"):
            pass
        else:
            census.count(f"other: {kind}")
        if kind in ("text", "code_inline", "fence"):
            census.text.append(token.content)
        elif kind == "softbreak":
            census.text.append("\n")
        if token.children:
            stack.extend(reversed(token.children))
    return census


def verify(document: Pair) -> Census:
    """Both parses of the document; stops the script when they disagree."""
    tovel = tovel_census(document.tovel)
    markdown = markdown_census(document.markdown)
    problems = []
    for kind in sorted(set(tovel.counts) | set(markdown.counts)):
        a, b = tovel.counts.get(kind, 0), markdown.counts.get(kind, 0)
        if a != b:
            problems.append(f"  {kind}: tovel.parse {a}, markdown-it-py {b}")
    tovel_text, markdown_text = "".join(tovel.text), "".join(markdown.text)
    if tovel_text != markdown_text:
        at = next(
            (i for i, (x, y) in enumerate(zip(tovel_text, markdown_text)) if x != y),
            min(len(tovel_text), len(markdown_text)),
        )
        around = slice(max(0, at - 30), at + 30)
        problems.append(
            f"  text differs at {at}: tovel.parse {tovel_text[around]!r}, "
            f"markdown-it-py {markdown_text[around]!r}"
        )
    if problems:
        sys.exit("the two texts do not hold the same document; nothing timed:\n"
                 + "\n".join(problems))
    return tovel


HTML_ELEMENTS = ("h1", "h2", "h3", "p", "ul", "ol", "li", "pre", "blockquote", "table", "tr",
                 "th", "td", "em", "strong", "code", "a")


def html_elements(html: str) -> dict[str, int]:
    found: dict[str, int] = {}
    for name in re.findall(r"<([a-z0-9]+)[\s>]", html):
        if name in HTML_ELEMENTS:
            found[name] = found.get(name, 0) + 1
    return found


def compare_html(document: Pair) -> list[str]:
    """Elements whose number differs between tovel.to_html and cmarkgfm: a writer that leaves
    kinds out does less work, so the timing would flatter it."""
    import cmarkgfm
    import tovel

    ours = html_elements(tovel.to_html(document.tovel))
    theirs = html_elements(cmarkgfm.github_flavored_markdown_to_html(document.markdown))
    return [
        f"{name} {ours.get(name, 0)} vs {theirs.get(name, 0)}"
        for name in HTML_ELEMENTS
        if ours.get(name, 0) != theirs.get(name, 0)
    ]


# ---------------------------------------------------------------------------------------------
# Timing and memory.


def repetitions(run: Callable[[str], object], text: str) -> int:
    """Calls per sample so that a sample lasts at least MIN_SAMPLE_SECONDS (the first call
    doubles as a warm-up)."""
    start = time.perf_counter()
    run(text)
    elapsed = time.perf_counter() - start
    return max(1, int(MIN_SAMPLE_SECONDS / max(elapsed, 1e-9)) + 1)


def time_size(document: Pair, rounds: int, engines: tuple[Engine, ...] = ENGINES,
              rich: bool = False) -> dict[str, float]:
    """Median seconds per call of every engine, from interleaved rounds."""
    runs = {engine.name: engine.factory(rich) for engine in engines}
    inputs = {e.name: document.tovel if e.reads_tovel else document.markdown for e in engines}
    counts = {name: repetitions(runs[name], inputs[name]) for name in runs}
    samples: dict[str, list[float]] = {name: [] for name in runs}
    order = list(runs)
    for round_index in range(rounds):
        shift = round_index % len(order)
        for name in order[shift:] + order[:shift]:
            run, text, count = runs[name], inputs[name], counts[name]
            gc.collect()
            start = time.perf_counter()
            for _ in range(count):
                run(text)
            samples[name].append((time.perf_counter() - start) / count)
    return {name: statistics.median(values) for name, values in samples.items()}


def _proc_status_kib(field_name: str) -> int | None:
    try:
        with open("/proc/self/status", encoding="ascii") as handle:
            for line in handle:
                if line.startswith(field_name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def _settle_and_reset_peak() -> int:
    """Resident KiB now, with free heap pages handed back and the peak reset to it where the
    system allows: otherwise memory freed by the imports and the warm-up call would absorb
    the growth of the measured call. Falls back to the peak so far."""
    gc.collect()
    try:
        import ctypes

        ctypes.CDLL("libc.so.6").malloc_trim(0)
        with open("/proc/self/clear_refs", "w", encoding="ascii") as handle:
            handle.write("5")
        resident = _proc_status_kib("VmRSS")
        if resident is not None:
            return resident
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def _peak_kib() -> int:
    peak = _proc_status_kib("VmHWM")
    return peak if peak is not None else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def document_generator(kind: str) -> type:
    """The generator class of a document kind: "readme" (this file's) or "rich"."""
    if kind == "rich":
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from peers_rich import RichGenerator

        return RichGenerator
    return Generator


def measure_memory_child(name: str, path: str, kind: str = "readme", seed: str = "") -> None:
    """Runs in a fresh process: how far one call raises the peak resident size, in KiB. The
    engine is first called once on a small document of the same shapes, so that what it sets
    up once per process (compiled patterns, extension tables) is not counted."""
    engine = ENGINE_BY_NAME[name]
    run = engine.factory(kind == "rich")
    warm = generate(2048, int(seed or SEED), document_generator(kind))
    run(warm.tovel if engine.reads_tovel else warm.markdown)
    del warm
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    before = _settle_and_reset_peak()
    result = run(text)
    after = _peak_kib()
    del result
    print(max(0, after - before))


def memory_growth(document: Pair, workdir: str, engines: tuple[Engine, ...] = ENGINES,
                  kind: str = "readme", seed: int = SEED) -> dict[str, int]:
    """Peak resident growth of one call per engine, in KiB, each in its own process."""
    paths = {}
    for syntax, text in (("tovel", document.tovel), ("markdown", document.markdown)):
        paths[syntax] = os.path.join(workdir, f"input.{syntax}")
        with open(paths[syntax], "w", encoding="utf-8") as handle:
            handle.write(text)
    import tovel

    env = dict(os.environ)
    module_dir = os.path.dirname(os.path.abspath(tovel.__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    growth = {}
    for engine in engines:
        path = paths["tovel" if engine.reads_tovel else "markdown"]
        completed = subprocess.run(
            [sys.executable, os.path.abspath(__file__), "--memory-child", engine.name, path,
             kind, str(seed)],
            env=env, capture_output=True, text=True, check=True,
        )
        growth[engine.name] = int(completed.stdout.strip())
    return growth


# ---------------------------------------------------------------------------------------------
# The report.


def parse_size(text: str) -> int:
    match = re.fullmatch(r"(\d+)([KkMm]?)", text.strip())
    if not match:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (for example 2K, 64K, 4M)")
    return int(match.group(1)) * {"": 1, "k": 1024, "m": 1024 * 1024}[match.group(2).lower()]


def size_label(size: int) -> str:
    if size >= 1024 * 1024 and size % (1024 * 1024) == 0:
        return f"{size // (1024 * 1024)} MiB"
    if size >= 1024 and size % 1024 == 0:
        return f"{size // 1024} KiB"
    return f"{size} B"


def memory_label(kib: int) -> str:
    return f"{kib / 1024:.1f} MiB" if kib >= 1024 else f"{kib} KiB"


def load_average() -> str:
    one, five, fifteen = os.getloadavg()
    return f"{one:.1f} {five:.1f} {fifteen:.1f} on {os.cpu_count()} cores"


def lists_against_prose(rounds: int) -> None:
    """Nested lists against prose per source byte on the full road, from the shapes and the
    timing of bench/lists_and_prose.py."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import lists_and_prose

    full_road = _tovel_full_road()
    texts = lists_and_prose.shapes()
    rates = {name: lists_and_prose.best_rate(text, full_road, rounds)
             for name, text in texts.items()}
    print("\nNested lists against prose on the full road (1 MB a shape, best of "
          f"{rounds}, process time):\n")
    print("| shape | full road MB/s | time per byte vs prose | vs prose with markup |")
    print("|---|---:|---:|---:|")
    for name, rate in rates.items():
        print(f"| {name} | {rate:.1f} | {rates['prose'] / rate:.2f} | "
              f"{rates['prose with markup'] / rate:.2f} |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=lambda s: [parse_size(x) for x in s.split(",")],
                        help="comma-separated sizes of the Tovel text (default 2K,64K,4M)")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 7, quick 3)")
    parser.add_argument("--quick", action="store_true", help="2K and 64K, 3 rounds")
    parser.add_argument("--documents", default="readme,rich",
                        help="readme (this file's document), rich (bench/peers_rich.py) or both "
                             "(default readme,rich)")
    parser.add_argument("--engines", help="comma-separated engine names (default all of "
                        + ", ".join(e.name for e in ENGINES) + ")")
    parser.add_argument("--seed", type=int,
                        help="seed of the rich document (default: fresh per run)")
    parser.add_argument("--no-lists", action="store_true",
                        help="leave out the nested lists against prose table")
    parser.add_argument("--memory-child", nargs=4, metavar=("ENGINE", "PATH", "KIND", "SEED"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.memory_child:
        measure_memory_child(*args.memory_child)
        return

    sizes = args.sizes or ([2048, 65536] if args.quick else [2048, 65536, 4 * 1024 * 1024])
    rounds = args.rounds or (3 if args.quick else 7)
    if rounds < 1:
        parser.error("--rounds must be at least 1")
    kinds = [k.strip() for k in args.documents.split(",") if k.strip()]
    if not kinds or any(k not in ("readme", "rich") for k in kinds):
        parser.error("--documents takes readme, rich or both")
    engines = ENGINES
    if args.engines:
        wanted = [n.strip() for n in args.engines.split(",")]
        unknown = [n for n in wanted if n not in ENGINE_BY_NAME]
        if unknown:
            parser.error(f"unknown engines: {', '.join(unknown)}")
        engines = tuple(ENGINE_BY_NAME[n] for n in wanted)
    # The first document keeps its fixed seed, so its figures compare across runs; the rich
    # one is drawn afresh per run so that nothing can be tuned to it.
    rich_seed = args.seed if args.seed is not None else time.time_ns() % 1_000_000_007
    seeds = {"readme": SEED, "rich": rich_seed}

    import tovel

    print(f"tovel {tovel.__version__} from {os.path.dirname(tovel.__file__)}; python "
          f"{sys.version.split()[0]}; seeds {seeds}; {rounds} rounds")
    print(f"load average before: {load_average()}")
    names = [engine.name for engine in engines]
    rows = []
    with tempfile.TemporaryDirectory(prefix="tovel-peers-") as workdir:
        for kind in kinds:
            for size in sizes:
                document = generate(size, seeds[kind], document_generator(kind))
                if kind == "readme":
                    census = verify(document)
                    said = "both parse to"
                else:
                    census = tovel_census(document.tovel)
                    said = "the Tovel text parses to"
                shown = ", ".join(f"{n} {k}" for k, n in sorted(census.counts.items()))
                print(f"\n{kind}, {size_label(size)}: Tovel {len(document.tovel.encode())} B, "
                      f"Markdown {len(document.markdown.encode())} B; {said}: {shown}")
                if kind == "readme":
                    missing = compare_html(document)
                    if missing:
                        print("  note: tovel.to_html and cmarkgfm write different numbers of "
                              "elements (tovel vs cmarkgfm): " + ", ".join(missing))
                seconds = time_size(document, rounds, engines, kind == "rich")
                growth = memory_growth(document, workdir, engines, kind, seeds[kind])
                for name in names:
                    engine = ENGINE_BY_NAME[name]
                    length = len((document.tovel if engine.reads_tovel
                                  else document.markdown).encode())
                    rows.append((kind, size_label(size), name, length / seconds[name] / 1e6,
                                 seconds[name], growth[name], length))

    print(f"\nload average after: {load_average()}\n")
    print("| document | size | engine | MB/s | median time | peak memory growth | B/B |")
    print("|---|---|---|---:|---:|---:|---:|")
    for kind, label, name, rate, secs, kib, length in rows:
        shown_time = f"{secs * 1e3:.2f} ms" if secs >= 1e-3 else f"{secs * 1e6:.0f} µs"
        print(f"| {kind} | {label} | {name} | {rate:.1f} | {shown_time} | "
              f"{memory_label(kib)} | {kib * 1024 / length:.1f} |")
    ours = [n for n in names if n.startswith("tovel")]
    peers = [n for n in ("cmarkgfm", "pyromark") if n in names]
    if ours and peers:
        print("\nTime relative to the peers (above 1: tovel is slower):\n")
        columns = [f"{o} / {p}" for o in ours for p in peers]
        print("| document | size | " + " | ".join(columns) + " |")
        print("|---|---|" + "---:|" * len(columns))
        for kind in kinds:
            for size in sizes:
                label = size_label(size)
                by_name = {r[2]: r[4] for r in rows if r[0] == kind and r[1] == label}
                cells = [f"{by_name[o] / by_name[p]:.2f}" for o in ours for p in peers]
                print(f"| {kind} | {label} | " + " | ".join(cells) + " |")
    if not args.no_lists:
        lists_against_prose(max(3, rounds))


if __name__ == "__main__":
    main()
