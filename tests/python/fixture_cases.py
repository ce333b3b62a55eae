"""Reads the writer fixture files under tests/fixtures/<writer>/<area>.txt.

The format is described in tests/fixtures/README.md. In short:

    ~~~~ case: a name unique in the file
    ~~~~ options: {"positions": false}        (optional)
    source lines
    ~~~~ expect
    expected output lines
    ~~~~ end

A section (source or expected output) is the text between its marker line and the next
marker line, less the line feed that ends its last line: a final line feed is written as one
empty line before the next marker. Lines outside cases are comments. Only these exact marker
lines are markers, so a source may hold tilde fences of its own.

The reader is shared by the test harness (tests/python/test_fixtures.py) and the fuzz corpus
builder (fuzz/make_corpus.py); it needs nothing beyond the standard library.
"""
from __future__ import annotations

import dataclasses
import json
import pathlib
import re

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"

# The module function each writer folder runs its cases through.
WRITERS = {
    "html": "to_html",
    "plain": "to_plain_text",
    "ansi": "to_ansi",
    "markdown": "to_markdown",
    "tovel": "to_tovel",
    "json": "parse_json",
}

MARKER = re.compile(r"~~~~ (?:case: (?P<case>\S.*)|options: (?P<options>.*)|(?P<word>expect|end))")


class FixtureError(ValueError):
    """A fixture file that does not follow the format; the message names file and line."""


@dataclasses.dataclass(frozen=True)
class Case:
    path: pathlib.Path  # the fixture file
    line: int  # 1-based line of the case's marker
    name: str
    options: dict
    source: str
    expected: str

    @property
    def writer(self) -> str:
        return self.path.parent.name

    @property
    def id(self) -> str:
        """`<writer>/<area>.txt::<case name>`, as tests are reported."""
        return f"{self.writer}/{self.path.name}::{self.name}"


def _section(lines: list[str]) -> str:
    # Every line but the last keeps its line feed: the last one's belongs to the marker after.
    return "\n".join(lines)


def read_cases(path: pathlib.Path) -> list[Case]:
    """The cases of one fixture file, in file order; raises FixtureError on a malformed file."""
    try:
        text = path.read_bytes().decode("utf-8")
    except UnicodeDecodeError as error:
        raise FixtureError(f"{path}: not UTF-8: {error}") from None
    lines = text.split("\n")
    # A file ending in a line feed has no line after it.
    if lines and lines[-1] == "":
        lines.pop()

    def fail(number: int, message: str) -> FixtureError:
        return FixtureError(f"{path}:{number}: {message}")

    cases: list[Case] = []
    names: set[str] = set()
    state = "outside"  # outside -> options? -> source -> expect -> outside
    start = 0
    name = ""
    options: dict = {}
    source: list[str] = []
    expected: list[str] = []
    for number, line in enumerate(lines, start=1):
        marker = MARKER.fullmatch(line)
        if marker is None:
            if state == "source":
                source.append(line)
            elif state == "expect":
                expected.append(line)
            continue  # text outside a case is a comment
        if marker["case"] is not None:
            if state != "outside":
                raise fail(number, f"case {name!r} has no '~~~~ end' before the next case")
            name = marker["case"].strip()
            if name in names:
                raise fail(number, f"case name {name!r} is used twice in the file")
            names.add(name)
            start, options, source, expected = number, {}, [], []
            state = "source"
        elif marker["options"] is not None:
            if state != "source" or source or options:
                raise fail(number, "'~~~~ options:' belongs right after its case line")
            try:
                options = json.loads(marker["options"])
            except json.JSONDecodeError as error:
                raise fail(number, f"options are not JSON: {error}") from None
            if not isinstance(options, dict):
                raise fail(number, "options must be a JSON object")
        elif marker["word"] == "expect":
            if state != "source":
                raise fail(number, "'~~~~ expect' outside a case")
            state = "expect"
        else:  # end
            if state != "expect":
                raise fail(number, "'~~~~ end' before the case's '~~~~ expect'")
            cases.append(Case(path, start, name, options, _section(source), _section(expected)))
            state = "outside"
    if state != "outside":
        raise fail(len(lines), f"case {name!r} is not closed by '~~~~ end'")
    return cases


def fixture_files(root: pathlib.Path = FIXTURES) -> list[pathlib.Path]:
    """Every fixture file: `<root>/<writer>/<area>.txt`, sorted."""
    return sorted(root.glob("*/*.txt"))
