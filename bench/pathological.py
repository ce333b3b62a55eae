"""Adversarial inputs at doubling sizes.

Each case builds a text of about 1x, 2x, 4x and 8x the base size (8x is at least 1 MB by
default), parses it through the public API (`parse_json`, or the entry point a row names) and
prints the time ratio between neighbouring sizes. A linear parse gives ratios near 2; anything
above 2.5 per doubling is a finding. Beside the time each row shows the length of the result
and the peak memory of one call at 8x, each with its worst ratio per doubling, held to the same
limit: a call whose output or memory grows faster than its input is a finding too, however fast
it runs (see `output_and_peak`).

Each size's time is the best of interleaved rounds of processor time (see `measure`), with
the collector off and the allocator keeping its memory (see `allocator_policy`); a ratio
marked "?" rests on a size whose rounds disagreed, and a row over the limit is measured a
second time before it counts (and a third when the finding rests on such a size).

Some rows grow a little faster than their work. Counted under an instruction-level simulator,
the instructions per byte of text stay flat or fall from 1x to 8x (figures per byte at the
sizes given) while the time per byte rises by 5 to 20 % per doubling. That growth is memory,
not algorithm: larger trees and buffers miss the caches more often, and the table reports it
rather than hiding it:

    footnotes                      2311, 2298, 2257, 2223 at 1x..8x: one map entry per note,
                                   walked several times over, each walk a chain of misses
    long table                     1697 at 4x and 8x: fifty bytes of JSON per byte of text
    alternating markers            1812, 1801, 1796 at 2x..8x
    emphasis runs ~                416, 411, 409 at 1x, 4x, 8x
    unmatched open brackets        386 at 1x, 4x and 8x
    one line of nested bullets,    10378, 10181, 10073, 10022 with a 32 KiB base
      then a lazy line
    markdown: nested bullets on    628, 626, 622 at 1x..4x: a block record per two bytes,
      one line, then a line        the containers matched once more by the second line
      indented into them

    python3 bench/pathological.py                 # every case
    python3 bench/pathological.py -k brackets     # cases whose name holds "brackets"
    python3 bench/pathological.py --base 65536    # a smaller base size (bytes)
    python3 bench/pathological.py -k "random markup" --instructions
    python3 bench/pathological.py -k lint --sizes 5 --limit 2.3   # 128 KB to 2 MB, held to 2.3

With `--instructions` each size of each case is run once in a child process under valgrind's
instruction counter (installed by `TOVEL_BENCH_TOOLS=ON bash scripts/setup.sh`) and the table
gives the instructions of the call and their ratios per doubling instead of times. The count
does not depend on the machine's load or clock, so two builds compare exactly on one seed; it
does not see the cache misses that the docstring above describes, so it complements the timed
table rather than replacing it. The random rows draw their seed once in the parent and hand it
to every child. The children run side by side, `--jobs` of them at once (every core by default):
a child at 1 MB can take minutes under the simulator, and the count does not depend on the load.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import ctypes
import gc
import os
import random
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Callable

import tovel

LIMIT = 2.5
# The sizes of each row, as multiples of the base size (`--sizes` sets how many).
FACTORS = (1, 2, 4, 8)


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


def quotes_with_paragraphs(size: int, depth: int = 100) -> str:
    """Block quotes nested `depth` deep with a paragraph at every level: each quote's text is
    edited (trimmed, prefixed) by every quote around it."""
    one = "".join("> " * d + "para\n" + "> " * d + "\n" for d in range(1, depth)) + "\n"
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


class Markdown(str):
    """A text timed through the engine's CommonMark parser and HTML writer (every extension
    on) rather than the Tovel parse."""


# Every extension of the CommonMark parser: tables, footnotes, strikethrough, task lists,
# smart punctuation, heading attributes, both metadata blocks, math, definition lists,
# superscript, subscript and wiki links.
MARKDOWN_OPTIONS = 62974


def markdown_runs(units: str, size: int) -> Markdown:
    """Runs of each character of `units` at every length 1, 2, 3, ... with a letter between,
    up to about `size` bytes: unclosed openers of every length."""
    parts = []
    total = 0
    n = 1
    while total < size:
        for unit in units:
            parts.append(unit * n + "a ")
            total += n + 2
        n += 1
    return Markdown("".join(parts))


def footnote_chain(size: int) -> str:
    """One line of footnote definitions, each the first line of the one before's body, so the
    chain nests one level per definition, size / 128 deep; plain words fill up to `size` bytes.
    Kept that shallow because every level holds its own copy of the rest of the line."""
    chain = "".join(f"[^n{d}]: " for d in range(size // 128)) + "x\n\n"
    return chain + repeat_to("word ", size - len(chain)) + "\n"


def one_reference_used_many_times(size: int, long: str = "destination") -> str:
    """One link definition whose destination (or title) is half the text, and references to
    it filling the other half: every reference that is written out repeats the long part."""
    half = size // 2
    if long == "title":
        definition = '[a]: http://x/ "' + "t" * half + '"'
    else:
        definition = "[a]: http://x/" + "u" * half
    return definition + "\n\n" + repeat_to("[x][a] ", size - half) + "\n"


def one_abbreviation_used_many_times(size: int) -> str:
    """One abbreviation whose expansion is a quarter of the text, used in the rest of it."""
    quarter = size // 4
    return "*[AB]: " + "e" * quarter + "\n\n" + repeat_to("AB ", size - quarter) + "\n"


def deep_named_containers(size: int) -> str:
    """One nest of named colon containers, as deep as the text allows: opener i has one colon
    fewer than opener i - 1, so the text grows with the square of the depth."""
    return colon_containers(size, closed=True, depth=max(1, int(size**0.5)))


def deep_lists(size: int) -> str:
    """Bullets each indented one level deeper than the one before, past the reader's nesting
    cap from 64 KB on; the text grows with the square of the depth."""
    depth = max(1, int(size**0.5))
    return "".join("  " * k + "- item\n" for k in range(depth))


def deep_quotes(size: int) -> str:
    """Quotes each one marker deeper than the one before, a line of text at every level; from
    64 KB on the text nests past the reader's cap, so no doubling crosses it."""
    depth = max(1, int(size**0.5))
    return "".join("> " * k + "q\n" for k in range(1, depth + 1))


def one_text_node_json(text: str) -> str:
    """The AST JSON of a document of one paragraph holding one text node with `text`, which no
    parse would give (the reader would split it at its markup)."""
    value = text.replace("\\", "\\\\").replace('"', '\\"')
    paragraph = '{"type":"paragraph","children":[{"type":"text","value":"' + value + '"}]}'
    return '{"type":"document","children":[' + paragraph + '],"srcByteLength":' + str(
        len(text.encode("utf-8"))
    ) + "}"


# The random rows draw their texts from a seed of their own on every run; TOVEL_BENCH_SEED
# replays one (the seed is printed under the table).
SEED = int(os.environ.get("TOVEL_BENCH_SEED") or random.SystemRandom().randrange(1 << 32))

MARKUP_PIECES = ["word", "a", " ", " ", "b c", "*", "_", "/", "=", "~", "^", "+", "-", ":",
                 "[", "]", "(", ")", "{", "}", "`", "<", ">", "\\", "$", "#", "%", "!", "|",
                 '"', "'", "@", ",", ".", "&"]


# Seeds of the random rows that also run on every run, beside the fresh one: each of them once
# grew well past 2 per doubling, so a change is judged on them as well as on new draws.
FIXED_MARKUP_SEEDS = (1, 3, 5, 7)


def random_markup(size: int, seed: int | None = None) -> str:
    """Markup characters of every kind mixed with words on one line, about `size` bytes drawn
    from `seed` (`SEED` by default): a larger size continues the text of a smaller one."""
    rng = random.Random(SEED if seed is None else seed)
    pieces = []
    total = 0
    while total < size:
        piece = rng.choice(MARKUP_PIECES)
        pieces.append(piece)
        total += len(piece)
    return "".join(pieces)


class Call(str):
    """A text that a case times through another entry than `parse_json`."""

    def __new__(cls, text: str, run: Callable[[str], object]) -> "Call":
        call = super().__new__(cls, text)
        call.run = run
        return call


_include_root: list[str] = []


def include_root() -> str:
    """A temporary containment root holding the files the include cases name."""
    if not _include_root:
        import atexit
        import pathlib
        import shutil
        import tempfile

        root = pathlib.Path(tempfile.mkdtemp(prefix="tovel-bench-includes-"))
        atexit.register(shutil.rmtree, root, True)
        (root / "clash.tv").write_text("# Title\n\n{#x}\nText[^n].\n\n[^n]: Note.\n")
        (root / "word.tv").write_text("word")
        _include_root.append(str(root))
    return _include_root[0]


def with_includes(text: str) -> Call:
    """The text rendered with its includes expanded, limits raised so that every directive is
    expanded (or refused by the resolver)."""
    raised = {"max_resolver_calls": 2**40, "max_bytes": 2**40, "max_depth": 2**40}
    return Call(text, lambda t: tovel.render_with_includes(t, include_root(), **raised))


CASES: dict[str, Callable[[int], str]] = {
    "nested brackets": lambda s: nested("[", "](u)", s),
    "nested brackets around a bracket in code": lambda s: nested("[", "](u)", s, "`[`"),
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
    "description lines its paragraph takes, between lazy lines": lambda s: ":: t\n: x\n"
    + repeat_to(" b\n  |a\n <x\n  $y\n ^z\n  \\w\n +v\n {b\n  c\n [x\n  d\n", s),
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
    "lines of two nested bullets": lambda s: repeat_to("- - x\n", s),
    "item bodies of indented blocks after blank lines": lambda s: repeat_to(
        "- a\n\n    # h\n\n    > q\n\n    ~~~\n    x\n    ~~~\n\n    ::: note\n    y\n    :::\n", s
    ),
    "lines of nested ordered markers": lambda s: prefixed_lines(
        lambda i: "1. " * 250 + f"x{i}", "", s
    ),
    "attribute blocks without closers": lambda s: repeat_to("{#a .b key=", s),
    "long runs of hyphens": lambda s: repeat_to("-" * 997 + " ", s),
    "private-use characters": lambda s: repeat_to("\ue001\ue002\ue005\ue006 ", s),
    "single quotes before letters, one paragraph": lambda s: repeat_to("'a " + "x" * 60 + " ", s),
    "code spans before unclosed raw formats": lambda s: repeat_to("`a`{=h ", s),
    "footnote definitions nested on one line": footnote_chain,
    "line comments after unclosed brackets": lambda s: repeat_to("[a %% " + "x" * 57 + "\n", s),
    "random markup": lambda s: random_markup(s),
    **{
        f"random markup, seed {seed}": (lambda s, seed=seed: random_markup(s, seed))
        for seed in FIXED_MARKUP_SEEDS
    },
    "250-deep braced openers of alternating markers, repeated": lambda s: repeat_to(
        "{*{/" * 125 + "x" + "/}*}" * 125 + " ", s
    ),
    "markdown: nested brackets": lambda s: Markdown(nested("[", "](u)", s)),
    "markdown: nested image brackets": lambda s: Markdown(nested("![", "](u)", s)),
    "markdown: unclosed brackets": lambda s: Markdown(repeat_to("[a ", s)),
    "markdown: unclosed < and ` runs": lambda s: markdown_runs("<`", s),
    "markdown: unclosed comments, tags and quotes": lambda s: Markdown(
        "x " + repeat_to("<!-- <a b=' <?x <![CDATA[ ", s)
    ),
    "markdown: emphasis alternations": lambda s: Markdown(repeat_to("*a **a ", s)),
    "markdown: underscore runs": lambda s: markdown_runs("_", s),
    "markdown: tilde, caret and dollar runs": lambda s: markdown_runs("~^$", s),
    "markdown: math braces": lambda s: Markdown(repeat_to("${a ", s)),
    "markdown: smart quotes": lambda s: Markdown(repeat_to("\"a 'b ", s)),
    "markdown: emphasis openers before quote closers": lambda s: Markdown(
        repeat_to("*a ", s // 2) + repeat_to("a' ", s // 2)),
    "markdown: definitions with long labels": lambda s: Markdown(prefixed_lines(
        lambda i: f"[{'label ' * 100}{i}]: /u{i}\n\n[{'label ' * 100}{i}] ", "text", s)),
    "markdown: nested block quotes": lambda s: Markdown(one_line(">", s)),
    "markdown: nested bullets on one line": lambda s: Markdown(one_line("- ", s)),
    "markdown: nested bullets on one line, then a line indented into them": lambda s: Markdown(
        one_line("- ", s // 2) + "  " * (s // 4) + "p\n"),
    "markdown: nested lists": lambda s: Markdown(nested_list(lambda d: "-", s)),
    "markdown: long table with many columns": lambda s: Markdown(
        "|" + "a|" * 200 + "\n|" + "-|" * 200 + "\n" + repeat_to("|" + "1|" * 200 + "\n", s)),
    "markdown: unmatched footnote references": lambda s: Markdown(repeat_to("[^n] [^m]: ", s)),
    "markdown: entity-like text": lambda s: Markdown(repeat_to("&amp &#12 &#x; &nbsp;x &", s)),
    "markdown: wiki link openers": lambda s: Markdown(repeat_to("[[a|b ", s)),
    "markdown: wiki openers then closers": lambda s: Markdown(
        "[[|" * (s // 6) + "]] " * (s // 6)),
    # Wiki images inside wiki images, each target holding a link, or running on to the one
    # "|" of the innermost: the pieces left out stay in place.
    "markdown: nested wiki images holding links": lambda s: Markdown(
        "![[a[b](c)|*d* " * (s // 17) + "]]" * (s // 17)),
    "markdown: nested wiki images sharing one pipe": lambda s: Markdown(
        "![[x" * (s // 6) + "|w" + "]]" * (s // 6)),
    # Wiki openers that a "]" closed as text, each still able to start a wiki link.
    "markdown: wiki openers closed as text, then closers": lambda s: Markdown(
        repeat_to("[[a]b] ![[c]d] ", s // 2) + "]] " * (s // 6)),
    # Wiki openers closed as text around the ones closed before them, then closers: each
    # ghost goes below the ones inside it.
    "markdown: wiki openers closed as text around each other": lambda s: Markdown(
        "[[x" * (s // 9) + "]" * (s // 9) + "|" + "]]" * (s // 9)),
    # The same, and open wiki openers, around a footnote reference and a link: every closer
    # asks whether a link is still inside.
    "markdown: wiki openers around a footnote reference and a link": lambda s: Markdown(
        repeat_to("[[a]b] [[c ", s // 2) + "[^n] [x](u) " + "]] " * (s // 6) + "\n\n[^n]: x\n"),
    "markdown: definition terms across reference-only paragraphs": lambda s: Markdown(
        repeat_to("- T\n\n  [a]: /u\n\n  [b]: /v\n\n  : d\n", s)),
    "markdown: unclosed metadata starts in a quote": lambda s: Markdown(
        repeat_to("> ---\n> # h\n", s)),
    "includes: unclosed quoted targets": lambda s: with_includes(repeat_to('{{ "', s)),
    "includes: unclosed quoted options": lambda s: with_includes(repeat_to("{{ a '", s)),
    "includes: triple braces": lambda s: with_includes(repeat_to("{{{ ", s)),
    "includes: directives to a missing file": lambda s: with_includes(
        repeat_to("{{ missing.tv }}\n\n", s)
    ),
    "includes: one clashing file many times": lambda s: with_includes(
        repeat_to("{{ clash.tv }}\n\n", s)
    ),
    "includes: inline includes in one run": lambda s: with_includes(
        repeat_to("a {{ word.tv }} ", s)
    ),
    "stamp: lines above a closing fence without an opener": lambda s: repeat_to("x: y\n", s)
    + "%%%\n",
    # Equal to the current version but for trailing zero components: the comparison walks them
    # all.
    "stamp: a version of many components": lambda s: "%% tovel-version: 0.1"
    + repeat_to(".0", s)
    + "\n",
    "lint: lines of quote markers before a label": lambda s: "[^a]: n\n\n[^a]\n\n"
    + repeat_to("> " * 30 + "x [^a]:\n", s),
    "lint: one line of quote markers before a label": lambda s: "[^a]: n\n\n[^a]\n\n"
    + one_line("> ", s)
    + "[^a]:\n",
    "lint: one line of nested bullets": lambda s: one_line("- ", s),
    "lint: unclosed colon fences in items": lambda s: repeat_to("- :::\n", s),
    "lint: blank lines after an item, then indented headings": lambda s: "- a\n"
    + "\n" * (s // 10)
    + repeat_to(" # x\n", s // 2),
    "lint: unresolved references against definitions": lambda s: prefixed_lines(
        lambda i: f"[R{i}]: /u{i}\n[a][r{i}] ", "", s
    ),
    "lint: a folded term with code spans": lambda s: ":: term\n"
    + repeat_to("   `a\n   b` c\n", s)
    + ": d\n",
    "lint: marker pairs inside code": lambda s: repeat_to("`**a** ~~b~~ ^c^` ", s),
    # Every link misses: by case only (the folded-id lookup), outright, and after decoding.
    "lint: fragment links to missing targets": lambda s: prefixed_lines(
        lambda i: f"# H{i}\n\n[a](#h{i}) [b](#m{i}) [c](#%48{i}x)\n\n", "", s
    ),
}


def many_attributes(size: int) -> str:
    out, total, i = ["<p"], 2, 0
    while total < size:
        attribute = f" a{i}=v"
        out.append(attribute)
        total += len(attribute)
        i += 1
    return "".join(out) + ">"


def reopened_formatting(size: int) -> str:
    opened = "<p>" + "".join(f"<b id={i}>" for i in range(20))
    return opened + repeat_to("</p>x<p>x", size)


# Rows that time the HTML parser (through its test hook, whose tree text grows linearly with
# the tree) instead of the Tovel parse.
HTML_CASES: dict[str, Callable[[int], str]] = {
    "html: nested div": lambda s: nested("<div>", "</div>", s),
    "html: nested list items": lambda s: repeat_to("<ul><li>", s),
    "html: nested table cells": lambda s: repeat_to("<table><tr><td>", s),
    "html: nested formatting": lambda s: repeat_to("<b><i><u><s><em>", s) + "x",
    "html: misnested formatting": lambda s: repeat_to("<b><div></b>x", s),
    "html: links around blocks": lambda s: repeat_to("<a><div><a>", s),
    "html: formatting reopened per paragraph": reopened_formatting,
    "html: end tags over deep blocks": lambda s: "<b>" + repeat_to("<div>", s // 2) + repeat_to("</b>", s // 2),
    "html: many attributes": many_attributes,
    "html: huge comment": lambda s: "<!--" + "x" * s + "-->",
    "html: huge attribute value": lambda s: "<p a='" + "x" * s + "'>",
    "html: character references": lambda s: repeat_to("&amp;&notit;&#x41;&#128;", s),
    "html: deep foreign content": lambda s: "<svg>" + repeat_to("<g>", s) + repeat_to("</x>", s // 8),
    "html: tables with stray text": lambda s: "<table>" + repeat_to("x<tr>y<td>z</td>w", s),
}

# One paragraph of critic marks nested 210 deep (past the parser's nesting cap) before and
# inside table rows, ending in unclosed emphasis.
NESTED_CRITIC_ROWS = (
    "{+{-{~" * 70 + "w|a|b|\n|---|---|\n|{/" + "{*" * 10 + "2" + "*}" * 6 + "\n\n"
)

# Rows that time another entry point than `parse_json`: name -> (text builder, the call).
# Inputs for the profiles stay under their length limits (100,000 bytes for "comment"), so
# those rows double from a smaller size.
CALLED_CASES: dict[str, tuple[Callable[[int], str], Callable[[str], object]]] = {
    "one long link destination, to_html": (one_reference_used_many_times, tovel.to_html),
    "one long link destination, to_html full road": (
        one_reference_used_many_times,
        lambda s: tovel.to_html(s, profile="article"),
    ),
    "one long link destination, to_html comment": (
        lambda s: one_reference_used_many_times(s // 16),
        lambda s: tovel.to_html(s, profile="comment", safe=True),
    ),
    "one long link destination, to_markdown": (one_reference_used_many_times, tovel.to_markdown),
    "one long link destination, to_ansi": (one_reference_used_many_times, tovel.to_ansi),
    "one long link destination, to_plain_text": (
        one_reference_used_many_times,
        tovel.to_plain_text,
    ),
    "one long link destination, parse_json": (one_reference_used_many_times, tovel.parse_json),
    "one long link title, to_html": (
        lambda s: one_reference_used_many_times(s, long="title"),
        tovel.to_html,
    ),
    "one long abbreviation, to_html": (one_abbreviation_used_many_times, tovel.to_html),
    "one long abbreviation, to_html comment": (
        lambda s: one_abbreviation_used_many_times(s // 16),
        lambda s: tovel.to_html(s, profile="comment"),
    ),
    "one long abbreviation, to_markdown": (one_abbreviation_used_many_times, tovel.to_markdown),
    # A paragraph after a nested list whose last line holds many quote markers: the join rule
    # passes over them once; and many such lists in quotes of items.
    "quote markers before a paragraph after a nested list, to_markdown": (
        lambda s: "- - a\n    " + "> " * (s // 8) + "b\n\n  c\n", tovel.to_markdown),
    "lists then paragraphs in quotes of items, to_markdown": (
        lambda s: repeat_to("- > - a\n  >\n  > b\n", s // 4), tovel.to_markdown),
    "one long abbreviation, to_ansi": (one_abbreviation_used_many_times, tovel.to_ansi),
    "one long abbreviation, to_plain_text": (
        one_abbreviation_used_many_times,
        tovel.to_plain_text,
    ),
    "one long abbreviation, parse_json": (one_abbreviation_used_many_times, tovel.parse_json),
    "nested lists, to_plain_text": (lambda s: nested_list(lambda d: "-", s), tovel.to_plain_text),
    "nested lists, to_ansi": (lambda s: nested_list(lambda d: "-", s), tovel.to_ansi),
    "nested quotes with a paragraph at each level, to_plain_text": (
        lambda s: quotes_with_paragraphs(s),
        tovel.to_plain_text,
    ),
    "nested quotes with a paragraph at each level, to_ansi": (
        lambda s: quotes_with_paragraphs(s),
        tovel.to_ansi,
    ),
    "deep named containers, to_tovel": (deep_named_containers, tovel.to_tovel),
    "deep named containers, render_ast_json": (
        lambda s: tovel.parse_json(deep_named_containers(s), positions=False),
        tovel.render_ast_json,
    ),
    "one text node of brackets, render_ast_json": (
        lambda s: one_text_node_json(repeat_to("[]", s // 8)),
        tovel.render_ast_json,
    ),
    "one text node of markup, render_ast_json": (
        lambda s: one_text_node_json(repeat_to("[]*/_~=^{}`<>", s // 8)),
        tovel.render_ast_json,
    ),
    "one text node of random markup, render_ast_json": (
        lambda s: one_text_node_json(random_markup(s)),
        tovel.render_ast_json,
    ),
    "random markup, to_tovel": (random_markup, lambda s: tovel.to_tovel(s, strict=True)),
    "random markup of a fixed seed, to_tovel": (
        lambda s: random_markup(s, seed=7), lambda s: tovel.to_tovel(s, strict=True)),
    "deep lists, to_tovel": (deep_lists, lambda s: tovel.to_tovel(s, strict=True)),
    "deep lists, render_ast_json": (
        lambda s: tovel.parse_json(deep_lists(s), positions=False), tovel.render_ast_json),
    "deep quotes, to_tovel": (deep_quotes, lambda s: tovel.to_tovel(s, strict=True)),
    "deep quotes, render_ast_json": (
        lambda s: tovel.parse_json(deep_quotes(s), positions=False), tovel.render_ast_json),
    "marker-like lines of one code span in a note, to_tovel": (
        lambda s: "x[^a]\n\n[^a]: `x\n" + repeat_to("  {b\n  |a\n  ~~~ a\n  # h\n", s)
        + "  y`\n",
        tovel.to_tovel,
    ),
    "marker-like lines of one code span in a description in an item, to_tovel": (
        lambda s: "- :: t\n  : `x\n" + repeat_to("    {b\n    |a\n    ~~~ a\n", s)
        + "    y`\n",
        tovel.to_tovel,
    ),
    "author styles, to_html comment": (
        lambda s: repeat_to('*Hi*{style="position:fixed;inset:0"} ', s // 16),
        lambda s: tovel.to_html(s, profile="comment", safe=True),
    ),
    "markdown import: abbreviation definitions and wrappers, from_markdown": (
        lambda s: markdown_abbreviations(s),
        tovel.from_markdown,
    ),
    "markdown import: inline HTML pairs, from_markdown": (
        lambda s: repeat_to("<em>a</em> <ins>b</ins> <del>c</del> <code>d</code> <b>e ", s),
        tovel.from_markdown,
    ),
    "markdown import: case-varied reference labels, from_markdown": (
        lambda s: markdown_reference_labels(s),
        tovel.from_markdown,
    ),
    "markdown import: bar-labelled footnotes, from_markdown": (
        lambda s: markdown_bar_footnotes(s),
        tovel.from_markdown,
    ),
    "markdown import: many empty code elements, from_markdown": (
        lambda s: repeat_to("<code></code>", s),
        tovel.from_markdown,
    ),
    "markdown import: code spans with line breaks, from_markdown": (
        lambda s: repeat_to("a `b\nc` `` ` `` ", s),
        tovel.from_markdown,
    ),
    "markdown import: reference texts that are markup, from_markdown": (
        lambda s: repeat_to("[a-b][x] [/c/][x] [`][x] [^d][x] ", s) + "\n\n[x]: /u\n",
        tovel.from_markdown,
    ),
    "markdown import: one HTML tag over many lines with blanks and CRs, from_markdown": (
        lambda s: "a <b " + repeat_to('c="d"  \n  e  \r', s) + "f>",
        tovel.from_markdown,
    ),
    # One paragraph whose written text needs a "\#" on every line (a bare "#x" reads as a tag):
    # the canonical writer's escape relaxation re-reads the whole text per probe and nearly
    # every probe fails. The sizes stay at a few kilobytes (2 to 16 KB at the default base),
    # where the search's fixed allowance, not the text, set the time.
    "markdown import: tag marks after caret lines, from_markdown": (
        lambda s: repeat_to("#x\n^ *", s // 64),
        tovel.from_markdown,
    ),
    # Paragraphs of critic marks nested about 200 deep around table rows: every parse of such a
    # paragraph re-reads its text once per level, so the writer's escape relaxation, which
    # re-reads the text per probe, charges a probe by that parse work and not by its length
    # alone. The sizes stay at 2 to 16 KB at the default base, where the search's fixed
    # allowance, not the text, set the time.
    "nested critic marks around table rows, to_tovel": (
        lambda s: repeat_to(NESTED_CRITIC_ROWS, s // 64),
        tovel.to_tovel,
    ),
    "markdown import: nested critic marks around table rows, from_markdown": (
        lambda s: repeat_to(NESTED_CRITIC_ROWS, s // 64),
        tovel.from_markdown,
    ),
    # Text spelling include directives, each written with its brace escaped, among openers
    # whose curly-quoted targets all close at one quote at the end.
    "markdown import: text spelling include directives, from_markdown": (
        lambda s: repeat_to("{{ a.tv }} {{ \u201cb {{ c ", s) + "\u201d }}",
        tovel.from_markdown,
    ),
    # One long definition used by every reference of the text: past the bytes a reading of the
    # written text may copy from definitions the references stay references, rather than each
    # repeating the definition, and the imported tree holds the definition once, not per use.
    # Uses that cannot stay references (shortcut ones) are refused past that budget instead.
    "markdown import: one long link destination, from_markdown": (
        one_reference_used_many_times,
        lambda s: tovel.from_markdown(s)["value"],
    ),
    "markdown import: one long link title, from_markdown": (
        lambda s: one_reference_used_many_times(s, long="title"),
        lambda s: tovel.from_markdown(s)["value"],
    ),
    "markdown import: a 2,000-byte link destination, from_markdown": (
        lambda s: "[a]: /" + "u" * 2000 + "\n\n" + repeat_to("[x][a] ", s),
        lambda s: tovel.from_markdown(s)["value"],
    ),
    "markdown import: one long link destination in shortcut references, from_markdown": (
        lambda s: one_reference_used_many_times(s).replace("[x][a]", "[a]"),
        lambda s: tovel.from_markdown(s)["value"],
    ),
}

# The HTML import, through `from_html` (its source text is the result measured), on documents
# at its depth bound (127 element levels around each run) and wide ones; the nesting stays
# within the 128 levels the import allows.
def from_html(mode: str = "safe") -> Callable[[str], object]:
    return lambda s: tovel.from_html(s, mode)["value"]


CALLED_CASES.update({
    "from_html: deep documents": (
        lambda s: repeat_to("<div>" * 127 + "x" + "</div>" * 127, s),
        from_html(),
    ),
    "from_html: text spelling include directives": (
        lambda s: "<p>" + repeat_to("{{ a.tv }} {{ \u201cb {{ c ", s) + "\u201d }}</p>",
        from_html(),
    ),
    "from_html: wide documents": (
        lambda s: repeat_to("<p>a <b>b</b> <center>c</center></p><div>d</div>", s),
        from_html(),
    ),
    "from_html: wide runs at depth 127": (
        lambda s: "<div>" * 127 + repeat_to("x<i></i>", s) + "</div>" * 127,
        from_html(),
    ),
    # 1,000,000 comments at 8x (1 MB base), the most the node budget lets through.
    "from_html: comments": (lambda s: "<!--c-->" * (s * 1000000 // 1048576), from_html()),
    "from_html: deep roundtrip form": (
        lambda s: "<form>" + nested("<div>", "</div>", s) + "</form>",
        from_html("roundtrip"),
    ),
    # Comments over lines that a definition prepass or the block layer would read: guarded in
    # the paragraphs, dropped in the captions where no guard keeps them, and all of them in
    # the description whose rule line names no comment.
    "from_html: comments holding definition and block lines": (
        lambda s: repeat_to(
            "<p>a<!--\n[^n]: x\n# h\n--></p><figure><img src=x.png><figcaption>b<!--\n> q\n-->"
            "</figcaption></figure>", s // 2)
        + "<dl><dt>t</dt><dd>" + repeat_to("c<!--\n---\n-->", s // 2) + "</dd></dl>",
        from_html(),
    ),
})

# The HTML import of tables and editor footnotes: tall and wide tables with spans, a row of
# cells spanning 1000 columns and every row below a header (refused at the node budget, after
# work bounded by it), one row of ever more cells spanning 1000 columns each (refused once the
# written grid passes the import's grid budget, after work bounded by that budget), many notes in one endnotes list or each in a container of its own at the
# end of the page, back-links deep below one definition, notes numbered past a long run of
# numbers that label carriers take, and many references in one `sup`.
def html_table(rows: str, size: int, head: str = "") -> str:
    return "<table>" + head + repeat_to(rows, size) + "</table>"


def html_spanning_rows(size: int) -> str:
    head = "<table><tr><th style='text-align:left'>h</th></tr><tr>"
    head += "<td colspan=1000 rowspan=0></td>" * 1000 + "</tr>"
    return head + "<tr></tr>" * max(1, (size - len(head)) // 9) + "</table>"


def html_notes(size: int, wrapped: bool) -> str:
    n = max(1, size // 150)
    refs = "".join(f'<p>x<a id="fnref{i}" href="#fn{i}" role="doc-noteref"><sup>{i}</sup></a></p>'
                   for i in range(n))
    item = '<p>n{0}<a href="#fnref{0}" role="doc-backlink">b</a></p>'
    if wrapped:
        return refs + "".join("<div><div id=fn{0}>".format(i) + item.format(i) + "</div></div>"
                              for i in range(n))
    notes = "".join(f'<li id="fn{i}">' + item.format(i) + "</li>" for i in range(n))
    return refs + '<section role="doc-endnotes"><hr><ol>' + notes + "</ol></section>"


def html_deep_backlinks(size: int) -> str:
    n = max(1, size // 60)
    return ('<p><sup id="r"><a href="#d">1</a></sup></p><section role="doc-endnotes"><div id="d">'
            + "<div>" * n + '<a href="#r" role="doc-backlink">b</a>' * n + "</div>" * n
            + "</div></section>")


def html_carried_numbers(size: int) -> str:
    # One note referred to under many numeric label carriers, then as many notes that must be
    # numbered past them.
    n = max(1, size // 130)
    refs = "".join(f'<a href="#n" role="doc-noteref" data-tovel-footnote-label="{i}">1</a>'
                   for i in range(1, n + 1))
    others = "".join(f'<a href="#m{i}" role="doc-noteref">x</a>' for i in range(n))
    items = "".join(f'<li id="m{i}">o</li>' for i in range(n))
    return "<p>" + refs + others + '</p><ol><li id="n">note</li>' + items + "</ol>"


def html_references_in_one_sup(size: int) -> str:
    # Many comments, then many references, all in one `sup`: each reference asks whether the
    # `sup` holds anything else.
    n = max(1, size // 70)
    refs = "".join(f'<a href="#n{i}" role="doc-noteref">{i}</a>' for i in range(n))
    items = "".join(f'<li id="n{i}">o</li>' for i in range(n))
    return "<p><sup>" + "<!---->" * n + refs + "</sup></p><ol>" + items + "</ol>"


CALLED_CASES.update({
    "from_html: tall table with spans": (
        lambda s: html_table("<tr><td rowspan=2>a</td><td colspan=2>b</td></tr>"
                             "<tr><td>c</td><td>d</td></tr>", s, "<tr><th>h</th><th>i</th></tr>"),
        from_html(),
    ),
    "from_html: wide table with spans": (
        lambda s: "<table><tr><th style='text-align:left'>h</th></tr><tr>"
        + repeat_to("<td colspan=3 style='text-align:left'>x</td>", s) + "</tr></table>",
        from_html(),
    ),
    "from_html: colspan 1000 rowspan 0 under a header": (html_spanning_rows, from_html()),
    "from_html: one row of cells spanning 1000 columns": (
        lambda s: "<table><tr>" + repeat_to("<td colspan=1000>x", s),
        from_html(),
    ),
    "from_html: many endnotes": (lambda s: html_notes(s, False), from_html()),
    "from_html: many notes in containers at the end": (lambda s: html_notes(s, True), from_html()),
    "from_html: deep back-links": (html_deep_backlinks, from_html()),
    "from_html: notes numbered past many carried labels": (html_carried_numbers, from_html()),
    "from_html: many references in one sup": (html_references_in_one_sup, from_html()),
})


# The Markdown import's source passes, through `from_markdown`: the raw HTML, code-span, link
# end and e-mail rewind bounds of the bare-link scan, the strike separators and the literal
# underscore runs, the native destinations and the two repairs.
def backtick_runs_of_many_lengths(size: int) -> str:
    parts, total, n = [], 0, 0
    while total < size:
        n += 1
        part = "`" * (n % 97 + 1) + " www.a.com "
        parts.append(part)
        total += len(part)
    return "".join(parts)


CALLED_CASES.update({
    "markdown import: unclosed comments around URLs, from_markdown": (
        lambda s: repeat_to("<!-- http://a.com/x ", s),
        tovel.from_markdown,
    ),
    "markdown import: backtick runs of many lengths, from_markdown": (
        backtick_runs_of_many_lengths,
        tovel.from_markdown,
    ),
    "markdown import: www. chains, from_markdown": (
        lambda s: repeat_to("_www.", s),
        tovel.from_markdown,
    ),
    "markdown import: a@ repeated, from_markdown": (
        lambda s: repeat_to("a@", s),
        tovel.from_markdown,
    ),
    "markdown import: a@b@c@ chains, from_markdown": (
        lambda s: repeat_to("a.b@", s),
        tovel.from_markdown,
    ),
    "markdown import: long tags without >, from_markdown": (
        lambda s: repeat_to("<a b=c d='e' f=\"g\" www.a.com ", s),
        tovel.from_markdown,
    ),
    "markdown import: a~ repeated, from_markdown": (
        lambda s: repeat_to("a~", s // 4),
        tovel.from_markdown,
    ),
    "markdown import: deep underscores by tildes, from_markdown": (
        lambda s: repeat_to("~" + "_" * 300 + "a" + "_" * 300 + "~ ", s // 4),
        tovel.from_markdown,
    ),
    "markdown import: refused destinations, from_markdown": (
        lambda s: repeat_to("[a](foo(bar ) ", s // 2),
        tovel.from_markdown,
    ),
    "markdown import: a line of <a after a link, from_markdown": (
        lambda s: "[x](y) " + repeat_to("<a", s),
        tovel.from_markdown,
    ),
    "markdown import: open brackets then links, from_markdown": (
        lambda s: "[" * (s // 14) + "[a](b)" * (s // 14),
        tovel.from_markdown,
    ),
    "markdown import: heading tabs, from_markdown": (
        lambda s: repeat_to("# a\t#\n", s // 2),
        tovel.from_markdown,
    ),
    "markdown import: table e-mail autolinks, from_markdown": (
        lambda s: "| h |\n|---|\n" + repeat_to("| <a\\|b@c.de> |\n", s // 2),
        tovel.from_markdown,
    ),
    "markdown import: e-mail pattern over long parts, from_markdown": (
        lambda s: "\\| <" + "a" * (s // 2) + "@" + repeat_to("bb.", s // 2),
        tovel.from_markdown,
    ),
})

def markdown_abbreviations(size: int) -> str:
    """Abbreviation definition lines, each after a blank line, with escaped copies of some in an
    indented code block before them, then a paragraph of `<abbr>` wrappers of the labels with
    the defined title and with another one."""
    n = max(1, size // 120)
    definitions = "".join(f"*[A{i}]: t{i}\n\n" for i in range(n))
    code = "".join(f"    \\*[A{i}]: t{i}\n" for i in range(0, n, 16))
    wrappers = " ".join(
        f'<abbr title="t{i}">A{i}</abbr> <abbr title="x">A{i}</abbr>' for i in range(n)
    )
    return code + "\n" + definitions + "\n" + wrappers + "\n"


def markdown_reference_labels(size: int) -> str:
    n = max(1, size // 60)
    uses = " ".join(f"[a][Label {i}] [b][LABEL  {i}] [label {i}][]" for i in range(n))
    return uses + "\n\n" + "".join(f"[label {i}]: /u{i}\n" for i in range(n))


def markdown_bar_footnotes(size: int) -> str:
    n = max(1, size // 50)
    refs = " ".join(f"x[^n|{i}] y[^m|{i}]" for i in range(n))
    return refs + "\n\n" + "".join(f"[^n|{i}]: note {i}\n" for i in range(n))


# Carrier comments read back by `from_markdown`: each row is one of the hostile shapes the
# carrier code must stay linear on (hand-scanned prefixes and labels, remembered closer
# searches, one-pass tokens, indexed host lookups, the block map's innermost container, the cap
# on restored text, the join window of multi-line comments).
def carrier_definition_levels(size: int) -> str:
    n = max(1, size // 80)
    opened = "".join(f"<!-- tovel:{k} :: T -->\nT\n\n<!-- tovel:{k} : -->\nD\n\n" for k in range(1, n + 1))
    return opened.replace("tovel:1 ", "tovel: ") + "".join(
        f"<!-- tovel:{k} -->\n\n" if k > 1 else "<!-- tovel: -->\n" for k in range(n, 0, -1))


def carrier_definitions_in_quotes(size: int) -> str:
    """Carried definition lists, each opened inside a quote in the definition of the one before,
    about sqrt(size / 6) deep: restoring spells every line through each definition around it."""
    n = max(1, int((size / 6) ** 0.5))
    lines = []
    for k in range(n):
        p = "> " * k
        lines += [p + "<!-- tovel: :: T -->", p + "T", p.rstrip(), p + "<!-- tovel: : -->"]
    lines.append("> " * n + "x")
    for k in range(n - 1, -1, -1):
        p = "> " * k
        lines += [p.rstrip(), p + "<!-- tovel: -->"]
    return "\n".join(lines) + "\n"


def carrier_long_lead(size: int) -> str:
    lines = max(1, size // 10)
    return ("<!-- tovel: :: T -->\nT\n\n" + "y" * (size // 2) + " <!-- tovel: : -->\n"
            + "line\n" * lines + "\n<!-- tovel: -->\n")


CALLED_CASES.update({
    "carriers: quote prefixes before an inline carrier, from_markdown": (
        lambda s: repeat_to("> " * 64 + "x<!-- tovel: [ -->\n", s // 4), tovel.from_markdown),
    "carriers: opener label of many brackets, from_markdown": (
        lambda s: "<!-- tovel: ::: note " + "[" * (s // 4) + " -->\nx\n<!-- tovel: ::: -->\n",
        tovel.from_markdown),
    "carriers: opener title of many quotes, from_markdown": (
        lambda s: "<!-- tovel: ::: note " + '"' * (s // 4) + " -->\nx\n<!-- tovel: ::: -->\n",
        tovel.from_markdown),
    "carriers: one line of unclosed carrier openers, from_markdown": (
        lambda s: repeat_to("<!-- tovel: ", s // 4) + "\n", tovel.from_markdown),
    "carriers: one HTML line of carrier comments, from_markdown": (
        lambda s: repeat_to("<!-- tovel: {.c} -->", s // 4) + "\n", tovel.from_markdown),
    "carriers: token stems before long X runs, from_markdown": (
        lambda s: "<!-- tovel: {.c} -->\nP TOVELCARRIER" + "X" * (s // 8) + " TOVELMARKERBREAK"
        + "X" * (s // 8) + " TOVELINLINECARRIER" + "X" * (s // 8) + "\n",
        tovel.from_markdown),
    "carriers: attribute carriers over paragraphs, from_markdown": (
        lambda s: repeat_to("<!-- tovel: {.c} -->\nPara\n\n", s // 8), tovel.from_markdown),
    "carriers: nested quotes around a carrier, from_markdown": (
        lambda s: ">" * (s // 16) + " <!-- tovel: {.c} -->\n" + ">" * (s // 16) + " p\n",
        tovel.from_markdown),
    "carriers: nested items around a carrier, from_markdown": (
        lambda s: "- " * (s // 32) + "<!-- tovel: {.c} -->\n" + "  " * (s // 32) + "p\n",
        tovel.from_markdown),
    "carriers: emphasis around many inlines and a carrier, from_markdown": (
        lambda s: "<!-- tovel: {.c} -->\n" + "*" * (s // 32) + repeat_to("a `b` ", s // 8) + "\n",
        tovel.from_markdown),
    "carriers: long text line before a definition carrier, from_markdown": (
        lambda s: carrier_long_lead(s // 8), tovel.from_markdown),
    # From about 400 levels on the restored text passes its cap and the import runs again
    # without carriers; every size here (800 levels and more) lies past that point, so the row
    # times one regime and not the step between the two.
    "carriers: nested definition levels, from_markdown": (
        lambda s: carrier_definition_levels(s // 2), tovel.from_markdown),
    "carriers: definition lists nested in quotes of definitions, from_markdown": (
        carrier_definitions_in_quotes, tovel.from_markdown),
    "carriers: openers before one closing line, from_markdown": (
        lambda s: repeat_to("<!-- tovel: {.c}\n" * 63 + "-->\n", s // 4), tovel.from_markdown),
    "carriers: markers before joined carriers, from_markdown": (
        lambda s: repeat_to('- [ ] 1. - [^n]: <!-- tovel: {k="a\n  b"} -->\n  p\n\n', s // 8),
        tovel.from_markdown),
    "carriers: many item markers before a joined carrier, from_markdown": (
        lambda s: "- " * (s // 32) + '<!-- tovel: {k="a\n' + "  " * (s // 32) + 'b"} -->\n'
        + "  " * (s // 32) + "p\n", tovel.from_markdown),
    "carriers: styled lists first in task items, from_markdown": (
        lambda s: repeat_to("- [ ] \n  <!-- tovel: i. ii. -->\n  1. x\n  2. y\n\n     z\n", s // 8),
        tovel.from_markdown),
    # A container opener right after a nested item's paragraph (the line before it is looked
    # at once), styled lists in quotes that begin items, and blocks joined with "+" to an item
    # that begins on its outer item's line, in a quote (the owner search passes blank lines).
    "carriers: container openers after nested items, from_markdown": (
        lambda s: repeat_to("- a\n  - b\n  <!-- tovel: ::: note -->\n  # H\n\n  <!-- tovel: ::: -->\n\n",
                            s // 8), tovel.from_markdown),
    "carriers: styled lists in quotes that begin items, from_markdown": (
        lambda s: repeat_to("- > <!-- tovel: A) -->\n  > 1) x\n  > 2) y\n\n", s // 8),
        tovel.from_markdown),
    "carriers: fences joined after captions in quoted items, from_markdown": (
        lambda s: repeat_to("> - - a\n>\n>     ```\n>     c\n>     ```\n>     <!-- tovel: ^ C -->\n"
                            ">     C\n>   <!-- tovel: ```py [l] -->\n>   ```py [l]\n>   x\n>   ```\n\n",
                            s // 8), tovel.from_markdown),
    # One tight item of many quotes and fences joined with "+", a carried fence at each end:
    # every join of the item moves under its content column, each item looked up once.
    "carriers: many joined blocks of one item between carried fences, from_markdown": (
        lambda s: "- a\n  <!-- tovel: ```py [l] -->\n  ```py [l]\n  ```\n"
        + repeat_to("  > q\n  ```\n  ```\n", s // 8)
        + "  <!-- tovel: ```py [l] -->\n  ```py [l]\n  ```\n", tovel.from_markdown),
    "markdown: directive-shaped text holding markup, from_markdown": (
        lambda s: repeat_to("{{ :a: }} {{ /a }} x {{ b/ }} ", s // 4), tovel.from_markdown),
    "markdown: directive-shaped text, from_markdown": (
        lambda s: repeat_to("{{ a.md }} and ", s // 4), tovel.from_markdown),
})

# The function each case is timed through, by case name; every other case goes through
# `parse_json`.
CALLS: dict[str, str] = {
    "stamp: lines above a closing fence without an opener": "read_stamp",
    "stamp: a version of many components": "needs_review",
    "lint: lines of quote markers before a label": "lint",
    "lint: one line of quote markers before a label": "lint",
    "lint: one line of nested bullets": "lint",
    "lint: unclosed colon fences in items": "lint",
    "lint: blank lines after an item, then indented headings": "lint",
    "lint: unresolved references against definitions": "lint",
    "lint: a folded term with code spans": "lint",
    "lint: marker pairs inside code": "lint",
    "lint: fragment links to missing targets": "lint",
}


# How each size is timed. A round parses every size once (a short size as a batch of parses that
# lasts about BATCH seconds), the sizes in a rotating order, so that a busy spell on a shared
# machine falls on all of them rather than on one; rounds go on until every size has been
# parsed for MIN_TOTAL seconds over at least MIN_ROUNDS rounds, or the case has used its
# budget. A size's time is its best round: load only ever adds time.
BATCH = 0.02
MIN_TOTAL = 0.3
MIN_ROUNDS = 5
MAX_ROUNDS = 60
CASE_BUDGET = 8.0
LONG = 0.25
# A size whose median round is this much slower than its best one was measured through noise,
# and one measured fewer than TRUSTED_ROUNDS times is not known to be steady: its ratios are
# marked, since its best round may then be luck, or load, rather than the parse.
SPREAD = 0.15
TRUSTED_ROUNDS = 2
# Sizes whose best rounds faulted pages in at rates per byte of text this far apart (half as
# much again, plus one page per PAGE bytes) ran in different memory states, and are timed
# again alike.
PAGE = 4096


@dataclass
class Timing:
    size: int  # characters of the text
    rounds: list[float] = field(default_factory=list)  # seconds per parse, one per round
    faults: list[float] = field(default_factory=list)  # page faults per parse, one per round
    batch: int = 1

    @property
    def best(self) -> float:
        return min(self.rounds)

    @property
    def spread(self) -> float:
        """How much slower the median round is than the best one (0.1 is 10 %)."""
        return statistics.median(self.rounds) / self.best - 1.0

    @property
    def trusted(self) -> bool:
        return len(self.rounds) >= TRUSTED_ROUNDS and self.spread <= SPREAD

    @property
    def fault_rate(self) -> float:
        """Page faults per character of text in its best round."""
        return self.faults[self.rounds.index(self.best)] / self.size


def allocator_policy(keep: bool) -> None:
    """How freed memory is handled while a case is timed, the same for all its sizes.

    By default the C allocator tunes itself: once a large block is freed it keeps memory of
    that size instead of handing it back. A size timed right after a larger one then ran on
    memory already mapped, while the largest size faulted its pages in afresh; on this
    virtual machine a fresh page can cost a trip to the host as well. The last ratio of a row
    carried those faults and the others did not (about 2.5 against 2.0 for rows whose
    instructions per byte are flat). With `keep` every freed page stays, so after the first
    parse the sizes run on mapped memory alike; the faults themselves grow linearly (about
    six per kilobyte of text in the emphasis rows at every size). Without it every block goes
    back at once, so every parse faults in all the memory it touches: that is the state for a
    case whose larger sizes need more than the allocator can keep (two gigabytes), where
    keeping would leave only the smaller sizes fault-free. Only the GNU C library has these
    knobs; elsewhere the default, and its bias, stay."""
    global FRESH_PAGES
    FRESH_PAGES = not keep
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return
    m_trim_threshold, m_mmap_threshold, m_mmap_max = -1, -3, -4
    if keep:
        mallopt(m_trim_threshold, 2**31 - 1)
        mallopt(m_mmap_max, 0)
    else:
        mallopt(m_trim_threshold, 0)
        mallopt(m_mmap_threshold, 128 * 1024)
        mallopt(m_mmap_max, 65536)


# Set while every freed page is to go back (`allocator_policy(keep=False)`).
FRESH_PAGES = False


def hand_back_free_pages() -> None:
    """Returns the allocator's free pages to the system. Freeing alone leaves some behind (the
    pages between live blocks, the small objects' arenas), and a small size then runs on pages
    a larger one would fault in afresh."""
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass


def minor_faults() -> int:
    return resource.getrusage(getattr(resource, "RUSAGE_THREAD", resource.RUSAGE_SELF)).ru_minflt


def call_once(call: Callable[[str], object], text: str) -> object:
    """The call's result, or the exception when it refuses the text with a ValueError (an
    output budget that the text would pass, a profile's length limit): a refusal is an answer
    too, and its time counts like any other."""
    try:
        return call(text)
    except ValueError as error:
        return error


def timed_batch(call: Callable[[str], object], text: str, batch: int) -> tuple[float, float]:
    """Seconds per parse over `batch` parses, as processor time of this thread: on a busy
    machine the wall clock also counts the time the parse waited for a processor. Only the
    engine call is inside the clock (the results are freed after it stops, and the caller
    turns the collector off); what the binding adds, making a str of the JSON text, is a few
    per cent of the time at most. The page faults per parse come along."""
    results: list[object] = [None] * batch
    faults = minor_faults()
    start = time.thread_time()
    for i in range(batch):
        results[i] = call_once(call, text)
    took = time.thread_time() - start
    faults = minor_faults() - faults
    del results
    if FRESH_PAGES:
        hand_back_free_pages()
    return took / batch, faults / batch


def measure(
    call: Callable[[str], object], texts: list[str], timings: list[Timing] | None = None
) -> list[Timing]:
    """Times each text by interleaved rounds; at least one more round is added to `timings`
    if given."""
    gc.collect()
    was_enabled = gc.isenabled()
    gc.disable()
    spent = 0.0
    rounds = 0
    try:
        if timings is None:
            # The first parse of each text warms the caches, the allocator and the string's
            # cached UTF-8 form, and sizes the batches. A parse that long is barely touched
            # by any of that, and repeating it would blow the run's time: it counts.
            timings = []
            for text in texts:
                took, faults = timed_batch(call, text, 1)
                spent += took
                timing = Timing(size=len(text), batch=max(1, round(BATCH / max(took, 1e-6))))
                if took >= LONG:
                    timing.rounds.append(took)
                    timing.faults.append(faults)
                timings.append(timing)
            rounds = 1
        while rounds < MAX_ROUNDS:
            if rounds >= 1:
                enough = all(
                    len(t.rounds) >= MIN_ROUNDS and sum(t.rounds) * t.batch >= MIN_TOTAL
                    for t in timings
                )
                out_of_time = spent >= CASE_BUDGET and all(t.rounds for t in timings)
                if enough or out_of_time:
                    break
            order = list(range(len(texts)))
            shift = rounds % len(order)
            order = order[shift:] + order[:shift]
            if rounds % 2:
                order.reverse()
            for i in order:
                per_parse, faults = timed_batch(call, texts[i], timings[i].batch)
                timings[i].rounds.append(per_parse)
                timings[i].faults.append(faults)
                spent += per_parse * timings[i].batch
            rounds += 1
    finally:
        if was_enabled:
            gc.enable()
    return timings


def ratios_of(timings: list[Timing]) -> list[float]:
    # Below a millisecond the ratio is noise; floor the base so it cannot look quadratic.
    times = [t.best for t in timings]
    return [max(b, 1e-3) / max(a, 1e-3) for a, b in zip(times, times[1:])]


def timed_case(call: Callable[[str], object], texts: list[str]) -> list[Timing]:
    timings = measure(call, texts)
    if max(ratios_of(timings)) > LIMIT:
        # A finding has to survive a second set of rounds; real growth does.
        timings = measure(call, texts, timings)
    if untrusted_finding(timings):
        # One more when the finding rests on a size whose rounds still disagree.
        timings = measure(call, texts, timings)
    return timings


def untrusted_finding(timings: list[Timing]) -> bool:
    return any(
        r > LIMIT and not (a.trusted and b.trusted)
        for r, a, b in zip(ratios_of(timings), timings, timings[1:])
    )


# Below these the ratios of outputs and peaks are noise (a few pages, the interpreter's own
# allocations): floor them so that a small size cannot look like growth.
OUTPUT_FLOOR = 64 * 1024
PEAK_FLOOR = 4 * 1024 * 1024


def status_bytes(field_name: str) -> int:
    """A memory figure of /proc/self/status (kB there), in bytes."""
    with open("/proc/self/status") as status:
        found = re.search(rf"^{field_name}:\s+(\d+) kB", status.read(), re.M)
    return int(found.group(1)) * 1024 if found else 0


def output_and_peak(call: Callable[[str], object], text: str) -> tuple[int | None, int | None]:
    """The length of the call's result (None when it refused the text) and the peak resident
    memory it took, in bytes (None where the kernel cannot reset the high-water mark).

    Measured in a forked child, one call each: the parent keeps every page it ever freed (see
    `allocator_policy`), and a call reusing those would show no growth. The child first hands
    its free pages back (`malloc_trim`), resets the high-water mark of its resident memory and
    notes where it stands; the peak is the new high-water mark above that, the result included."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        answer = "- -"
        try:
            os.close(read_end)
            gc.collect()
            try:
                ctypes.CDLL(None).malloc_trim(0)
            except (OSError, AttributeError):
                pass
            try:
                with open("/proc/self/clear_refs", "w") as clear:
                    clear.write("5")
                before = status_bytes("VmRSS")
            except OSError:
                before = None
            result = call_once(call, text)
            peak = "-" if before is None else str(max(0, status_bytes("VmHWM") - before))
            length = str(len(result)) if isinstance(result, (str, bytes)) else "-"
            answer = f"{length} {peak}"
        finally:
            os.write(write_end, answer.encode())
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as answer_pipe:
        answer = answer_pipe.read().split()
    os.waitpid(pid, 0)
    length, peak = (answer + ["-", "-"])[:2]
    return (None if length == "-" else int(length)), (None if peak == "-" else int(peak))


def floored_ratios(values: list[int | None], floor: int) -> list[float] | None:
    if any(v is None for v in values):
        return None
    return [max(b, floor) / max(a, floor) for a, b in zip(values, values[1:])]


def megabytes(value: int | None) -> str:
    return "-" if value is None else f"{value / 1e6:.1f}"


def mixed_memory_states(timings: list[Timing]) -> bool:
    rates = [t.fault_rate for t in timings]
    return max(rates) > 1.5 * min(rates) + 1 / PAGE


def all_rows() -> list[tuple[str, Callable[[int], str], Callable[[str], object]]]:
    """Every case: its name, its text builder and the entry it calls."""

    def markdown_html(text: str) -> str:
        return tovel._markdown_html(text, options=MARKDOWN_OPTIONS)

    def attached(text: str) -> object:
        return text.run(text)

    def entry_of(name: str) -> Callable[[str], object]:
        if name.startswith("markdown: "):
            return markdown_html
        if name.startswith("includes: "):
            return attached
        return getattr(tovel, CALLS.get(name, "parse_json"))

    rows = [(name, build, entry_of(name)) for name, build in CASES.items()]
    rows += [(name, build, tovel._html_tree) for name, build in HTML_CASES.items()]
    rows += [(name, build, call) for name, (build, call) in CALLED_CASES.items()]
    return rows


def counted_instructions(name: str, size: int, call: bool) -> int:
    """The instructions a child process spends on the case `name` at `size` bytes: building the
    text, and with `call` also calling the entry once."""
    command = [
        "valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
        sys.executable, os.path.abspath(__file__), "--one", name, "--size", str(size),
    ]
    if not call:
        command.append("--no-call")
    env = dict(os.environ, TOVEL_BENCH_SEED=str(SEED))
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    found = re.search(r"Collected : (\d+)", done.stderr)
    if done.returncode != 0 or not found:
        raise RuntimeError(f"valgrind run of {name!r} at {size} bytes failed:\n{done.stderr}")
    return int(found.group(1))


def instruction_table(rows, base: int, jobs: int) -> int:
    if shutil.which("valgrind") is None:
        print("valgrind is not installed (TOVEL_BENCH_TOOLS=ON bash scripts/setup.sh)",
              file=sys.stderr)
        return 2
    print(f"{'case':45} {'1x Minstr':>10} {'ratios per doubling':>26}")
    worst = 0.0
    factors = FACTORS
    # Every child of every row runs in one pool (a child at 1 MB can take minutes under the
    # simulator); the rows are printed in their order as their counts come in.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        pending = [
            [(pool.submit(counted_instructions, name, base * f, True),
              pool.submit(counted_instructions, name, base * f, False)) for f in factors]
            for name, _, _ in rows
        ]
        for (name, _, _), futures in zip(rows, pending):
            # The text's own building is counted apart and taken off.
            counts = [with_call.result() - without.result() for with_call, without in futures]
            ratios = [b / max(a, 1) for a, b in zip(counts, counts[1:])]
            worst = max(worst, *ratios)
            flag = "  <-- over the limit" if max(ratios) > LIMIT else ""
            cells = " ".join(f"{r:7.2f} " for r in ratios)
            print(f"{name:45} {counts[0] / 1e6:10.1f} {cells}{flag}", flush=True)
    print(f"worst ratio per doubling: {worst:.2f} (limit {LIMIT}); random rows' seed {SEED}")
    return 0 if worst <= LIMIT else 1


def main() -> int:
    global LIMIT, FACTORS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-k", default="", help="only cases whose name holds this text")
    parser.add_argument("--base", type=int, default=131072, help="base size in bytes")
    parser.add_argument("--sizes", type=int, default=4,
                        help="sizes per row, each twice the one before (default 4: 1x to 8x)")
    parser.add_argument("--limit", type=float, default=LIMIT,
                        help=f"the worst ratio per doubling that passes (default {LIMIT})")
    parser.add_argument("--instructions", action="store_true",
                        help="count instructions under valgrind instead of timing")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="children run at once under --instructions (default: every core)")
    # The child side of --instructions: one case at one size.
    parser.add_argument("--one", help=argparse.SUPPRESS)
    parser.add_argument("--size", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--no-call", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    LIMIT = args.limit
    FACTORS = tuple(1 << k for k in range(max(2, args.sizes)))
    if not hasattr(tovel, "parse_json"):
        print("tovel.parse_json is not available in this build", file=sys.stderr)
        return 2
    rows = [row for row in all_rows() if args.k in row[0]]
    if args.one is not None:
        for name, build, call in rows:
            if name == args.one:
                text = build(args.size)
                if not args.no_call:
                    try:
                        call(text)
                    except ValueError:
                        pass  # a refusal counts as it ran
                return 0
        return 2
    if args.instructions:
        return instruction_table(rows, args.base, args.jobs)
    allocator_policy(keep=True)
    worst = 0.0
    print(
        f"{'case':45} {'1x s':>8} {'ratios per doubling':>26}"
        f" {f'{FACTORS[-1]}x out MB':>10} {'ratio':>5} {f'{FACTORS[-1]}x peak MB':>10} {'ratio':>5}"
    )
    for name, build, call in rows:
        texts = [build(args.base * factor) for factor in FACTORS]
        # Output and memory first, before the timing rounds leave their pages to the parent.
        measured = [output_and_peak(call, text) for text in texts]
        outputs = [m[0] for m in measured]
        peaks = [m[1] for m in measured]
        fresh = False
        timings = timed_case(call, texts)
        if mixed_memory_states(timings):
            # Some sizes outgrew what the allocator keeps: time them all on fresh pages.
            fresh = True
            allocator_policy(keep=False)
            timings = timed_case(call, texts)
            allocator_policy(keep=True)
        ratios = ratios_of(timings)
        output_ratios = floored_ratios(outputs, OUTPUT_FLOOR)
        peak_ratios = floored_ratios(peaks, PEAK_FLOOR)
        growth = ratios + (output_ratios or []) + (peak_ratios or [])
        worst = max(worst, *growth)
        noisy = [not t.trusted for t in timings]
        cells = " ".join(
            f"{r:7.2f}{'?' if noisy[i] or noisy[i + 1] else ' '}" for i, r in enumerate(ratios)
        )
        out_cell = f"{megabytes(outputs[-1]):>10} " + (
            f"{max(output_ratios):5.2f}" if output_ratios else f"{'-':>5}"
        )
        peak_cell = f"{megabytes(peaks[-1]):>10} " + (
            f"{max(peak_ratios):5.2f}" if peak_ratios else f"{'-':>5}"
        )
        flag = "  (fresh pages)" if fresh else ""
        flag += "  <-- over the limit" if max(growth) > LIMIT else ""
        print(
            f"{name:45} {timings[0].best:8.4f} {cells} {out_cell} {peak_cell}{flag}", flush=True
        )
    print(f"worst ratio per doubling: {worst:.2f} (limit {LIMIT}); random rows' seed {SEED}")
    print(
        f"? marks a ratio with a size timed fewer than {TRUSTED_ROUNDS} times"
        f" or whose median was over {SPREAD:.0%} above its best;"
        " (fresh pages) marks a case timed with every freed page handed back;"
        " out - marks a call that refused the text with a ValueError"
    )
    return 0 if worst <= LIMIT else 1


# The HTML import's inline mapping: nested unknown elements kept as raw HTML, kept raw HTML
# that parses back into more than its tree (each piece is parsed once more, and reported), the
# escaped carrier on spans around a large text, same-kind spans, code spans whose lines are
# rejoined and reference carriers, each label defined once.
def html_reference_carriers(size: int) -> str:
    n = max(1, size // 70)
    return "<p>" + " ".join(
        f'<a href="/u{i}" data-tovel-ref="L{i}">a</a> <img src="/u{i}" alt=b data-tovel-ref="L{i}">'
        for i in range(n)
    ) + "</p>"


CALLED_CASES.update({
    "from_html: nested unknown inline elements": (
        lambda s: repeat_to("<p>" + "<font>" * 100 + "x" + "</font>" * 100 + "</p>", s),
        from_html("roundtrip"),
    ),
    "from_html: kept raw HTML that parses back into more": (
        lambda s: repeat_to(
            "<p><math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style>"
            "</mglyph></table></mtext></math> <span data-tovel-raw=html>&lt;img src=x "
            "onerror=alert(1)&gt;</span></p>",
            s,
        ),
        from_html("roundtrip"),
    ),
    "from_html: escaped-carrier spans, large text": (
        lambda s: "<p>" + "<span data-tovel-escaped>" * 100 + "x" * s + "</span>" * 100 + "</p>",
        from_html(),
    ),
    "from_html: same-kind spans": (
        lambda s: "<p>" + repeat_to("<b>a<b>b</b></b> <del>c<del>d</del></del> ", s) + "</p>",
        from_html(),
    ),
    "from_html: code spans with blank lines": (
        lambda s: "<p>" + repeat_to("<code>a\n\n  b</code> <code></code>x ", s) + "</p>",
        from_html(),
    ),
    "from_html: reference carriers": (html_reference_carriers, from_html()),
})


# The HTML import's block mappings: formulas read as linear text once charged, list items whose
# paragraphs hide in unmapped wrappers (looseness asked once the items are mapped), many
# generated admonition titles (one index for all), text and comments between definition-list
# entries, code blocks split into highlighter spans, and containers whose labels are read on
# trial.
def html_admonitions(size: int) -> str:
    n = max(1, size // 150)
    return "".join(
        f"<aside class='admonition note' aria-labelledby='adm-{i}'>"
        f"<p class='admonition-title' id='adm-{i}'>T</p><p>x</p></aside>"
        for i in range(1, n + 1)
    )


CALLED_CASES.update({
    "from_html: linear MathML": (
        lambda s: "<p>" + repeat_to("<math><mrow><mi>x</mi><mo>+</mo><mspace/><mn>1</mn></mrow></math> ", s) + "</p>",
        from_html(),
    ),
    "from_html: list items with wrapped paragraphs": (
        lambda s: "<ul>" + repeat_to("<li>" + "<center>" * 50 + "<p>a</p>" + "</center>" * 50 + "</li>", s) + "</ul>",
        from_html(),
    ),
    "from_html: generated admonition titles": (html_admonitions, from_html()),
    "from_html: definition-list strays": (
        lambda s: "<dl>" + repeat_to("<dt>t</dt>x<!--c--><div><dd>d</dd>y</div>", s) + "</dl>",
        from_html(),
    ),
    "from_html: highlighted code": (
        lambda s: "<pre><code class=language-js>" + repeat_to("<span class=k>if</span> <span>x</span><br>", s) + "</code></pre>",
        from_html(),
    ),
    "from_html: labelled containers": (
        lambda s: repeat_to("<div class=note><p class=div-label><b>l</b> <i>m</i></p><p>x</p></div>", s),
        from_html(),
    ),
})



# A hostile page: scripts, handlers, styles and denied destinations in several spellings, each
# refused and reported by the HTML import.
CALLED_CASES.update({
    "from_html: hostile attributes and destinations": (
        lambda s: repeat_to(
            "<p onclick=x style='color:red'><a href='java&#x09;script:x' onmouseover=y>a</a>"
            "<img src=' data:x' alt=b onerror=z><script>x</script><iframe srcdoc=x></iframe>"
            "<span data-tovel-raw=html>&lt;b&gt;</span></p>",
            s,
        ),
        from_html(),
    ),
})

# Many link definitions, each of a new label (every label asks whether it came before), and
# one line holding many lint warnings (each warning's span checked for a blank line).
def new_definition_labels(size: int) -> str:
    lines, total, i = [], 0, 0
    while total < size:
        line = f"[l{i}]: /u\n"
        lines.append(line)
        total += len(line)
        i += 1
    return "".join(lines)


CASES.update({
    "markdown: definitions of new labels": lambda s: Markdown(new_definition_labels(s)),
    "lint: one line of many warnings": lambda s: repeat_to("**a** ", s),
})
CALLS["lint: one line of many warnings"] = "lint"
CALLED_CASES.update({
    "markdown import: definitions of new labels, from_markdown": (
        new_definition_labels, lambda s: tovel.from_markdown(s)["value"]),
})

if __name__ == "__main__":
    sys.exit(main())
