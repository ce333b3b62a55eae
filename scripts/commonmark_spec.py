#!/usr/bin/env python3
"""Runs the examples of a CommonMark specification text through the engine's parser.

Usage: commonmark_spec.py SPEC_FOLDER_OR_FILE [--options N]

For every example of the specification (the "example" blocks of spec-*.txt; a folder is
searched for the newest such file), it checks that:
- `tovel._markdown_html` writes the example's HTML, both compared as HTML (tags, attributes
  and text with character references decoded, so "&quot;" and '"' in text are the same, and
  white space alone between tags ignored outside <pre>);
- the events of `tovel._markdown_events` equal the reference reader's (pyromark), ranges
  included, and so does the HTML of both.
It prints one line per failing example and a summary, and exits 1 when an example fails.
This is a local check: the project's own tests hold the cases CI runs.
"""
import html.parser
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))

import md_reference  # noqa: E402
import tovel  # noqa: E402


class _Tokens(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tokens = []

    def _data(self, text):
        if self.tokens and self.tokens[-1][0] == "data":
            self.tokens[-1] = ("data", self.tokens[-1][1] + text)
        else:
            self.tokens.append(("data", text))

    def handle_starttag(self, tag, attrs):
        self.tokens.append(("start", tag, tuple(sorted(attrs))))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        self.tokens.append(("end", tag))

    def handle_data(self, data):
        self._data(data)

    def handle_comment(self, data):
        self.tokens.append(("comment", data))

    def handle_decl(self, decl):
        self.tokens.append(("decl", decl))

    def handle_pi(self, data):
        self.tokens.append(("pi", data))

    def unknown_decl(self, data):
        self.tokens.append(("decl", data))


def html_tokens(text):
    """The HTML as tokens; text that is only white space between tags is dropped outside
    <pre>, as the specification's own comparison ignores it."""
    parser = _Tokens()
    parser.feed(text)
    parser.close()
    tokens = []
    in_pre = 0
    for token in parser.tokens:
        if token[0] == "start" and token[1] == "pre":
            in_pre += 1
        elif token[0] == "end" and token[1] == "pre":
            in_pre = max(0, in_pre - 1)
        if token[0] == "data" and not in_pre and not token[1].strip():
            continue
        tokens.append(token)
    return tokens


def spec_file(path):
    path = pathlib.Path(path)
    if path.is_dir():
        candidates = sorted(path.glob("spec*.txt"))
        if not candidates:
            raise SystemExit(f"commonmark_spec: no spec*.txt in {path}")
        return candidates[-1]
    return path


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    options = 0
    if "--options" in sys.argv:
        options = int(sys.argv[sys.argv.index("--options") + 1])
    examples = md_reference.spec_examples(spec_file(sys.argv[1]))
    failed = 0
    for number, section, markdown, expected in examples:
        problems = []
        mine = tovel._markdown_html(markdown, options=options)
        if options == 0 and html_tokens(mine) != html_tokens(expected):
            problems.append("HTML differs from the specification")
        if tovel._markdown_events(markdown, options=options) != md_reference.reference_events(
                markdown, options):
            problems.append("events differ from the reference reader")
        if mine != md_reference.reference_html(markdown, options):
            problems.append("HTML differs from the reference reader")
        if problems:
            failed += 1
            print(f"example {number} ({section}): {'; '.join(problems)}")
    print(f"{len(examples) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
