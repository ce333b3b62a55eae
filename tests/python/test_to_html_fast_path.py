"""The direct-to-HTML fast path writes exactly what the parse and render write.

`tovel.to_html(source)` with nothing but the source offers the text to the fast path first;
`tovel._to_html_roads(source)` gives both answers: the fast path's HTML (None when it declines)
and the HTML of the parse and render. For every document the fast path accepts the two must be
equal byte for byte, and `to_html` must return that HTML; `to_html(source, safe=True)`, which
offers the source to the fast path as well, must return what the option road writes in the
safe mode.

Sources: every fixture case (of every writer), every seed of the fuzz corpus (the input strings
of all the test suites), the documents below that probe the fast path's edges, and random
documents built from the shapes it accepts, some of them mutated at one
place so that the fast path's refusals and near-misses are exercised too. The random count is
modest by default; TOVEL_TEST_SCALE=N runs N times as many.
"""
import difflib
import os
import pathlib
import random
import subprocess
import sys

import pytest

import tovel
from fixture_cases import fixture_files, read_cases


def _scale():
    value = os.environ.get("TOVEL_TEST_SCALE", "1")
    if not value.isdigit() or int(value) < 1:
        raise ValueError(f'TOVEL_TEST_SCALE must be a positive integer, not "{value}"')
    return int(value)


def _check(source):
    """The fast path's verdict: True when it accepted (and agreed), False when it declined."""
    fast, parsed = tovel._to_html_roads(source)
    if fast is not None and fast != parsed:
        diff = "\n".join(
            difflib.unified_diff(
                parsed.split("\n"), fast.split("\n"), "parse and render", "fast path", lineterm=""
            )
        )
        pytest.fail(f"the fast path differs for {source!r}:\n{diff}", pytrace=False)
    assert tovel.to_html(source) == (parsed if fast is None else fast)
    # The safe mode takes the fast path too; "sections=True" (a default given) forces the
    # option road, whose safe HTML it must equal.
    if fast is not None:
        assert tovel.to_html(source, safe=True) == tovel.to_html(source, safe=True, sections=True)
    return fast is not None


# Documents at the fast path's edges: what it accepts, and shapes just outside it.
EDGE_DOCUMENTS = [
    "",
    "\n\n",
    "first\n\nsecond\n",
    "one\ntwo",
    "a & b < c > d",
    "Caf\u00e9 cr\u00e8me.\n\nSuite (fin), fin; fin? fin - fin.",
    "Caf\u00e9: cr\u00e8me",
    "Caf\u00e9\u00a0cr\u00e8me",
    "Caf\u00e9\n1. cr\u00e8me",
    "one  \ntwo \n\nthree  ",
    "# H\n\npara  ",
    "# One\n\nIntro.\n\n## Two\n\nBody.\n\n# Three\n\nEnd.",
    "Lead.\n\n# Head",
    "# A\n### C\n## B",
    "# Same\n# Same\n# Same",
    "# a-2\n# a\n# a",
    "# Title  \n\ntext",
    "###### Six\n####### Seven",
    "# a *b*",
    "```text\na & <b>\n\n```",
    "````\nx\n``````",
    "```\n```",
    "# H\n```c-3\nint x;\n```",
    "~~~\nx\n~~~",
    "``` a b\nx\n```",
    "```\nx",
    "a\n\n***\n\n___\n---",
    "- - -",
    "- a\n- b\n",
    "- a\n  - b\n  - c\n- d",
    "- a\n  - b\n    - c\n- d",
    "- a\n  - b\n\n\nx",
    "- a\n - b",
    "- a\n\n- b",
    "- [ ] task",
    "- [x] done",
    "1. a\n2. b",
    "3. a\n4. b\n\nafter",
    "1. a\n2. b\n4. c",
    "0. zero",
    "1. a\n\n2. b",
    "> one\n>   two\n\nafter",
    "> a\nlazy",
    "> > a",
    "| a | b | c | d |\n|:---|---:|:---:|---|\n| 1 | 2 | 3 | 4 |",
    "|a|\n|-----:|\n|1|\ntext",
    "|a|\n|---|\n||\n\nafter",
    "|a|\n|---|",
    "|a|b|\n|---|---|\n|1|<|",
    "|a|b|\n|---|---|\n|x`y|z|",
    "|a|b|\n|---|---|\n|`x` y|`z`|",
    "a *b* /c/ `a&b` *e /f/ g*",
    "see [the *site*](https://example.com/a?b&c) now",
    "[text][Ref  One]\n\n[ref one]: /x\n[Ref One]: /u \"T&\"",
    "[x][]\n\n[x]: /u",
    "[a](javascript:alert)",
    "[a](JaVaScRiPt:alert)",
    "[a][x]\n\n[x]: vbscript:msgbox",
    "[a](data:text/html,x)",
    "and/or",
    "a * b",
    "it's",
    "a -- b",
    "a ... b",
    "(c) (r) (tm)",
    "a: b",
    "a: b: c",
    "x![y](z)",
    "x ![y](z) and [![b](c)](d)",
    "![y](z)",
    "![y](z) x",
    "x ![y [z]](w)",
    "x ![y](javascript:z)",
    "<https://e.org/a?b&c> and <a@b.co>",
    "x <javascript:alert(1)> y",
    "[a <https://e.org>](b)",
    "a[^1]\n\n[^1]: note",
    "[@key]",
    "::: note\nx\n:::",
    "---\ntitle: x\n---\nbody",
    "a\tb",
    "a\r\nb",
    "a\u202eb",
    "<b>raw</b>",
    "{.c}\npara",
]


@pytest.mark.parametrize("source", EDGE_DOCUMENTS)
def test_edge_documents(source):
    _check(source)


@pytest.mark.parametrize("uses,accepted", [(100, True), (101, False)])
def test_references_are_taken_while_the_parse_would_resolve_them(uses, accepted):
    # Each reference copies its 10,000-byte definition; the budget of 1,000,000 bytes covers
    # 100 of them. Past it the parse writes the reference as its source text, which the fast
    # path does not write: it declines.
    destination = "/" + "u" * 9999
    source = f"[a]: {destination}\n\n" + " ".join(["[x][a]"] * uses) + "\n"
    assert _check(source) is accepted
    fast, parsed = tovel._to_html_roads(source)
    assert parsed.count(destination) == 100
    # With a title the same references cost more: the budget runs out sooner.
    titled = f'[a]: {destination} "{"t" * 100}"\n\n' + " ".join(["[x][a]"] * 100) + "\n"
    assert _check(titled) is False
    assert tovel.to_html(titled).count(destination) == 99


def test_fixture_sources():
    checked = 0
    for path in fixture_files():
        for case in read_cases(path):
            _check(case.source)
            checked += 1
    assert checked > 0


def test_fuzz_seed_corpus(tmp_path):
    """Every input string of the C++ and Python suites and the fixtures, as the corpus builder
    writes them: one control byte, then the source."""
    builder = pathlib.Path(__file__).resolve().parents[2] / "fuzz" / "make_corpus.py"
    subprocess.run([sys.executable, str(builder), str(tmp_path)], check=True, capture_output=True)
    sources = set()
    for seed in tmp_path.iterdir():
        try:
            sources.add(seed.read_bytes()[1:].decode("utf-8"))
        except UnicodeDecodeError:
            continue  # bytes no str can hold never reach to_html
    accepted = sum(_check(source) for source in sorted(sources))
    # The suites hold plenty of plain documents; a fast path that took none would test nothing.
    assert len(sources) > 1000 and accepted > 100, (len(sources), accepted)


# Random documents of the accepted shapes.

WORDS = ["alpha", "Beta", "gamma", "Delta", "x1", "42", "word", "Omega", "and", "the", "note:",
         "10:30", "wow!", "$5"]
# Typography the fast path places itself: apostrophes inside words, double quotes after a space
# or a word (never first or last: at the edges of an emphasised or linked text the document
# is declined), dashes between spaces, ellipses, "_" inside words, "=", "<", ">" and "~"
# between spaces.
QUOTED = ["it's", "80's", '"quoted"', '"so,"', '"done."', "--", "---", "wait...", "....",
          "snake_case", "=", "<", ">", "~"]
# Code span contents: verbatim, so they may hold what the fast path refuses in text.
CODES = ["a & b", "f(x)", "n + 1", "x_y = 'z'", "--flag", "<b>", "$HOME", "{x}", "@u #1",
         "a\\b", "~/.rc", ":sym:", "a -- b", "(c)", "it's \"q\""]
# At most one colon may stand in a line of inline text, so few destinations carry a scheme; "#"
# and "=" never stand in the fast path's inline text.
URLS = ["https://example.com/a?b&c", "/docs/page", "page.html", "../up", "/a/b?c", "x.html"]
ALIGNMENTS = ["---", ":---", "---:", ":---:", "-----"]


class DocumentMaker:
    def __init__(self, rng):
        self.rng = rng
        self.labels = []

    def words(self, low=1, high=4):
        rng = self.rng
        count = rng.randint(low, high)
        return " ".join(rng.choice(QUOTED if 0 < k < count - 1 and rng.random() < 0.05 else WORDS)
                        for k in range(count))

    def inline(self, depth=0, open_markers=""):
        """Inline text; strong and emphasis never nest in themselves (their closer is the next
        marker of the same kind), and code inside them holds no marker."""
        rng = self.rng
        parts = []
        for _ in range(rng.randint(1, 5)):
            kind = rng.random()
            if rng.random() < 0.04:
                # The next "*" or "/" closes an open strong or emphasis, also in an autolink.
                autolinks = ["<a@b.co>"]
                if "/" not in open_markers:
                    autolinks += ["<https://example.com/a?b&c>", "<ftp://h/p>"]
                    if "*" not in open_markers:
                        autolinks.append("<https://e.org/*x*>")
                parts.append(rng.choice(autolinks))
            elif parts and rng.random() < 0.08:
                # Images never first: one opening a text may be a block image.
                # The next "*" or "/" closes an open strong or emphasis, also in an image.
                alts = ["", "logo", "a & b", "it's 1.5"] + ([] if open_markers else ["*raw*"])
                urls = [url for url in URLS if "/" not in open_markers or "/" not in url]
                image = f"![{rng.choice(alts)}]({rng.choice(urls)})"
                if not open_markers and rng.random() < 0.5:
                    image = f"[{image}]({rng.choice(urls)})"  # a badge
                parts.append(image)
            elif kind < 0.45 or depth >= 2:
                parts.append(self.words())
            elif kind < 0.6 and "*" not in open_markers:
                parts.append("*" + self.enclosed(depth, open_markers + "*") + "*")
            elif kind < 0.7 and "/" not in open_markers:
                parts.append("/" + self.enclosed(depth, open_markers + "/") + "/")
            elif kind < 0.8:
                codes = CODES + ([] if open_markers else ["*no*", "/no/", "[a]"])
                parts.append("`" + rng.choice(codes) + "`")
            elif kind < 0.9:
                # Inside emphasis the next "/" closes it, also one in a destination.
                urls = [url for url in URLS if "/" not in open_markers or "/" not in url]
                parts.append("[" + self.words(1, 2) + "](" + rng.choice(urls) + ")")
            else:
                label = rng.choice(["ref", "Other Ref", "r2"])
                self.labels.append(label)
                parts.append("[" + self.words(1, 2) + "][" + label + "]")
        text = " ".join(parts)
        if rng.random() < 0.2:
            text += rng.choice([".", ",", "?", " & more", " (aside)"])
        return text

    def enclosed(self, depth, open_markers):
        """Words around the inner text: "*/" and "/*" read as comment markers, so a marker
        never touches another."""
        return f"{self.words(1, 2)} {self.inline(depth + 1, open_markers)} {self.words(1, 2)}"

    def paragraph(self):
        # Some lines start with markup ("*strong*" is no bullet, "[x](y)" no definition).
        # A backslash ends some lines: a hard break.
        return self.rng.choice(["\n", "\n", "\\\n"]).join(
            self.inline() if self.rng.random() < 0.3 else self.words(1, 1) + " " + self.inline()
            for _ in range(self.rng.randint(1, 3)))

    def heading(self):
        # Markup in a title: its plain text makes the section id.
        title = self.words(1, 3)
        if self.rng.random() < 0.4:
            title += " " + self.inline(1)
        return "#" * self.rng.randint(1, 6) + " " + title

    def code(self):
        fence = "`" * self.rng.randint(3, 5)
        info = self.rng.choice(["", "python", "c-3", "text"])
        body = [self.rng.choice(["x = 1 & 2", "<tag>", "", "  indented", "*a* /b/"])
                for _ in range(self.rng.randint(0, 3))]
        return "\n".join([fence + info, *body, fence])

    def nested_list(self, indent, depth):
        """A list nested at an item's content column: bullets or numbers."""
        if self.rng.random() < 0.7:
            return self.bullet_list(indent, depth)
        return self.ordered_list(indent, depth)

    def bullet_list(self, indent=0, depth=0):
        lines = []
        for _ in range(self.rng.randint(1, 3)):
            lines.append(" " * indent + "- " + self.inline())
            if depth < 3 and self.rng.random() < 0.3:
                lines.append(self.nested_list(indent + 2, depth + 1))
        return "\n".join(lines)

    def ordered_list(self, indent=0, depth=0):
        start = self.rng.choice([1, 1, 2, 9, 10, 99])
        lines = []
        for number in range(start, start + self.rng.randint(1, 4)):
            marker = f"{number}. "
            lines.append(" " * indent + marker + self.inline())
            if depth < 3 and self.rng.random() < 0.3:
                lines.append(self.nested_list(indent + len(marker), depth + 1))
        return "\n".join(lines)

    def quote(self):
        return self.rng.choice(["\n", "\\\n"]).join(
            "> " + self.inline() for _ in range(self.rng.randint(1, 3)))

    def table(self):
        columns = self.rng.randint(1, 4)

        def row(cells):
            return "| " + " | ".join(cells) + " |"

        lines = [row([self.words(1, 2) for _ in range(columns)]),
                 row([self.rng.choice(ALIGNMENTS) for _ in range(columns)])]
        for _ in range(self.rng.randint(1, 3)):
            lines.append(row([self.inline(1) for _ in range(columns)]))
        return "\n".join(lines)

    def block_image(self):
        alt = self.rng.choice(["", "a b", "it's", "*raw* -- x"])
        return f"![{alt}]({self.rng.choice(URLS)})"

    def document(self):
        makers = [self.paragraph, self.heading, self.code, self.bullet_list, self.ordered_list,
                  self.quote, self.table, lambda: self.rng.choice(["---", "***", "___"]),
                  self.block_image]
        blocks = [self.rng.choice(makers)() for _ in range(self.rng.randint(1, 6))]
        text = "\n\n".join(blocks)
        definitions = []
        for label in dict.fromkeys(self.labels):
            title = self.rng.choice(["", ' "A title"', " 'Single'"])
            definitions.append(f"[{label}]: {self.rng.choice(URLS)}{title}")
        if definitions:
            text += "\n\n" + "\n".join(definitions)
        return text + self.rng.choice(["", "\n"])


MUTATIONS = ["*", "/", "`", "[", "]", "(", ")", ":", "-", "_", " ", "  ", "\n", "\n\n", "# ",
             "> ", "| ", "1. ", "- ", "{", "&", "<", "\u00e9", "'", '"', ".", "+", "|", "!", "\\"]


def mutated(rng, text):
    if not text:
        return text
    place = rng.randrange(len(text) + 1)
    if rng.random() < 0.25:
        return text[:place] + text[place + 1:]
    return text[:place] + rng.choice(MUTATIONS) + text[place:]


def test_random_documents_of_the_accepted_shapes():
    rng = random.Random(20240611)
    count = 300 * _scale()
    accepted = 0
    for _ in range(count):
        accepted += _check(DocumentMaker(rng).document())
    # The shapes are the fast path's own: most documents must take it, or this test proves
    # nothing.
    assert accepted >= count * 0.75, f"the fast path took only {accepted} of {count}"


def test_random_documents_mutated_at_one_place():
    rng = random.Random(7)
    count = 300 * _scale()
    accepted = 0
    for _ in range(count):
        accepted += _check(mutated(rng, DocumentMaker(rng).document()))
    assert accepted > 0


def test_random_plain_paragraphs_with_non_ascii_text():
    rng = random.Random(11)
    letters = "abc xyz \u00e9\u00e8\u00fc\u00df \u0436\u0434 \u4e2d\u6587 \U0001f600 &(),-.;?"
    for _ in range(100 * _scale()):
        lines = ["".join(rng.choice(letters) for _ in range(rng.randint(1, 30)))
                 for _ in range(rng.randint(1, 4))]
        _check(rng.choice(["\n", "\n\n"]).join(lines).strip(" "))
