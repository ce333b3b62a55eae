"""to_markdown: the API, the faults the writer must not have, and the conformance check.

The conformance check reads the writer's output back with a real CommonMark+GFM reader
(markdown-it-py, test-only) and compares what it finds with the document's own structure, on
the normalised form of md_structure.py, over every writer fixture's source and the corpus
below. Exact outputs live in tests/fixtures/markdown/.
"""
import os
import re
import random

import pytest

import tovel
from fixture_cases import fixture_files, read_cases

md_structure = pytest.importorskip("md_structure")

# Documents whose text is full of what Markdown reads as syntax.
CORPUS = [
    "a_b_c and _x_ and snake_case_name and _ lone",
    "1. not a list\\\n2) neither\\\n- nor this",
    "text with <b>bold</b> and <!-- c --> and &amp; &copy; &#123; & done",
    "[not a link](x) and [a] and ![not img](y)",
    "http://example.com and www.example.com and me@example.com",
    "line\n- dash\n+ plus\n> quote\n1. one\n===\n---\n***\n* * *\n_ _ _",
    "`a` ``b`c`` ` spaced ` x `` `edge ``",
    "pipe | in text",
    "| a | b |\n|---|---|\n| x \\| y | `c|d` |\n| [[w|x]] | \\\\|z |",
    "*strong with _under_ inside* and /em *strong* em/",
    "/*both*/ and */both/* and *a* */b/*",
    "tilde ~ and ~~ and ~x~ and ~~~",
    "backslash \\\\ and \\* and \\_ and \\# and \\[ and \\%",
    "# Heading with `code` and *strong* #",
    "## Trailing hashes ##\n\nPara with # and ## and ###### x",
    "* a\n* b\n\n- c\n- d",
    "1. a\n2. b\n\n1. c\n\n3) d",
    "- item\n\n  second para\n\n  - nested\n  - nested2\n\n  after",
    "- tight\n  - nested\n  after\n- ---\n- # heading in item",
    "> - quoted list\n> - two\n>\n> para",
    "```\ncode with ``` inside\n````\n```",
    "~~~ py\nx ~~~ y\n~~~",
    "Para /a /b/ c/ end and *a *b* c*",
    "x*/y/*z and /a/*b*",
    "Ends with backslash\\\\",
    "**not strong** and __not__",
    "&lt; &gt; &amp;amp; &#x41; &#65; &nbsp; &; &x",
    "![alt with ] and [ brackets](p.png)",
    "[text with *strong* and `code`](http://x.y/a b) and [t](http://x.y/(p))",
    "email: a@b.co, mailto:c@d.org, xmpp:e@f.gh/res, a@b, a@b.c1",
    "ftp://files and https://secure.org/x and note: see",
    "www.a.b and wwww.c.d and awww.e.f and ww.g",
    "!important and ![ and ! and !`x`",
    "Emoji :smile: and :not a symbol:",
    "Hard\\\nbreak and *strong\\\nbreak*",
    "a\n\n    indented in source\n\nb",
    "   leading spaces para\nsecond line   \nthird",
    "# Intro\n\n# Intro\n\nSee </#Intro> and </#Intro-2>.",
    "Über uns\n========\n\n## A & B: C?",
    "| h1 | h2 |\n|:--|:-:|\n| *a* | `b` |\n| c |",
    "> quote with\n> - list\n>\n> ```\n> code\n> ```",
    "Para\n\n---\n\nAfter *a*_b_ and *a*/b/ and /a/*b*",
    "- > - Alpha\n  >\n  > beta\n- x\n\n  ::: note\n  - a\n\n  b\n  :::",
    "- - a\n    > b\n    > - c\n\n  d",
]

# Pieces of source that random documents are made of: Markdown syntax as text, Tovel's inline
# constructs and a few block starts.
PIECES = [
    "a", "b c", "_", "*", "/", "~", "`", "``", "[", "]", "(", ")", "<", ">", "&", "!", "#",
    "\\", "|", "-", "+", "1.", "2)", "=", ":", ".", "@", "www", "http", "://", "amp;", " ",
    " ", "\n", "*x*", "/y/", "~z~", "`c`", "[l](u)", "![i](p)", "x@y.zz", "\\*", "\\_",
    "\\#", "---", "===", "> ", "- ", "1. ", "_u_", "{=m=}", "{^s^}", "*a /b/ c*", "*/x/*",
    "/*x*/", "*/x/ y*", "/a *b*/", "~*x*~", "*~x~*", "**", "//", "~~", "\n\n", "\n- ",
    "\n1. ", "\n> ", "\n# ", "\n```\n", "\n\n| a | b |\n|---|---|\n| c | d |\n\n",
    "\n  - ", "\n---\n", "\n\n- x\n\n  y\n",
]


def _scale():
    value = os.environ.get("TOVEL_TEST_SCALE", "1")
    if not value.isdigit() or int(value) < 1:
        raise ValueError(f'TOVEL_TEST_SCALE must be a positive integer, not "{value}"')
    return int(value)


def _sources():
    sources = [case.source for path in fixture_files() for case in read_cases(path)]
    return sources + CORPUS


def test_the_output_reads_back_as_the_document():
    compared = 0
    failures = []
    for source in _sources():
        markdown = tovel.to_markdown(source)
        try:
            expected = md_structure.from_ast(tovel.parse(source, positions=False))
        except md_structure.Unsupported:
            continue
        compared += 1
        got = md_structure.from_markdown(markdown)
        if got != expected:
            failures.append(f"{source!r}\n-> {markdown!r}\nexpected {expected}\ngot      {got}")
    assert not failures, "\n\n".join(failures[:5])
    # Most documents must take part, or the check would prove little.
    assert compared >= 140


def test_random_documents_read_back_as_themselves():
    generator = random.Random(20261217)
    failures = []
    for _ in range(400 * _scale()):
        source = "".join(generator.choice(PIECES) for _ in range(generator.randint(1, 30)))
        try:
            expected = md_structure.from_ast(tovel.parse(source, positions=False))
        except md_structure.Unsupported:
            continue
        markdown = tovel.to_markdown(source)
        if md_structure.from_markdown(markdown) != expected:
            failures.append(f"{source!r}\n-> {markdown!r}")
    assert not failures, "\n\n".join(failures[:5])


@pytest.mark.parametrize(
    "source, expected",
    [
        # Raw HTML shows as text: neither its HTML nor its Markdown becomes live, and a link
        # inside it cannot bring back a denied scheme.
        ("`<b>*x*</b>`{=html}", "&lt;b&gt;\\*x\\*&lt;/b&gt;\n"),
        ("`[a](javascript:alert(1))`{=html}", "[a\\](javascript:alert(1))\n"),
        ("```=html\n<div>\n# x\n- y\n</div>\n```", "&lt;div&gt;\n\\# x\n\\- y\n&lt;/div&gt;\n"),
        ("$`a*b*_c_`", "$a\\*b\\*\\_c\\_$\n"),
        # An unresolved cross-reference keeps its shape, its target shown as text.
        ("</#x*y*>", "</#x\\*y\\*>\n"),
        ("</#intro>", "</#intro>\n"),
        # An empty or blanked destination before a title is written "<>".
        ('[x](javascript:alert(1) "t")', '[x](<> "t")\n'),
        ('![i](data:x "u")', '![i](<> "u")\n'),
        ("[x](javascript:alert(1))", "[x]()\n"),
    ],
)
def test_raw_content_and_destinations_stay_inert(source, expected):
    assert tovel.to_markdown(source) == expected


@pytest.mark.parametrize("source, expected", [
    # In running text a scheme, an address and a "www." are kept from autolinking.
    ("see http://x.y, me@b.co, www.x.y", "see http\\://x.y, me<!---->@b.co, www\\.x.y\n"),
    # Link text never autolinks: link text, image alternative text, autolink text and the
    # title of a linked cross-reference keep them bare.
    ("[see http://x.y, me@b.co, www.x.y](u)", "[see http://x.y, me@b.co, www.x.y](u)\n"),
    ("![http://x.y me@b.co www.x.y](i.png)", "![http://x.y me@b.co www.x.y](i.png)\n"),
    ("<https://www.x.org>", "[https://www.x.org](https://www.x.org)\n"),
    ("see </#www-x>\n\n# www.x", "see [www.x](#wwwx)\n\n# www\\.x\n"),
])
def test_link_text_is_escaped_as_link_text(source, expected):
    assert tovel.to_markdown(source) == expected


def test_raw_html_never_reaches_a_reader_as_html():
    reader = md_structure._READER
    for source in ["`<script>x</script>`{=html}", "```=html\n<img src=x onerror=y>\n```"]:
        tokens = reader.parse(tovel.to_markdown(source))
        kinds = {t.type for t in tokens} | {c.type for t in tokens for c in t.children or []}
        assert not kinds & {"html_block", "html_inline"}, source


def test_private_use_token_characters_of_the_text_survive():
    # U+E004 is the writer's default placeholder for "_": the writer renders again with other
    # placeholders, and the character comes through unchanged.
    assert tovel.to_markdown("a\ue004b_c") == "a\ue004b_c\n"
    # So many private-use characters that no run of ten free ones is left: numbered
    # placeholders take over.
    crowded = "\ue004" + "".join(chr(c) for c in range(0xE001, 0xF900, 9))
    assert tovel.to_markdown(f"\\# x {crowded} a_b") == f"\\# x {crowded} a_b\n"


def test_front_matter_and_footnotes():
    assert tovel.to_markdown("---\ntitle: x\n---\n") == "---\ntitle: x\n---\n"
    assert tovel.to_markdown("---toml\na = 1\n---\nBody") == "---toml\na = 1\n---\n\nBody\n"
    source = "Note[^a] and [^missing].\n\n[^a]: First.\n\n    > quoted\n"
    assert tovel.to_markdown(source) == (
        "Note[^a] and \\[^missing\\].\n\n[^a]: First.\n\n    > quoted\n"
    )


def test_option_road_and_arguments():
    source = "# T\n\nSee </#T>."
    plain = tovel.to_markdown(source)
    assert plain == "# T\n\nSee [T](#t).\n"
    assert tovel.to_markdown(source, [], None) == plain
    assert tovel.to_markdown(source, positions=False) == plain
    assert tovel.to_markdown(source, extension_options={}) == plain
    assert tovel.to_markdown.__text_signature__.startswith("(source, extensions=None, profile=None, *,")
    assert tovel.to_markdown.__doc__ == "Convert Tovel source to Markdown."
    with pytest.raises(TypeError):
        tovel.to_markdown(source, mode="static")
    with pytest.raises(TypeError, match="extensions"):
        tovel.to_markdown(source, "tabs")
    with pytest.raises(ValueError, match="unknown tovel profile"):
        tovel.to_markdown(source, profile="nope")
    with pytest.raises(ValueError, match="^Profile violations: "):
        tovel.to_markdown("x" * 10001, profile="minimal")
    # The list-table extension does not touch Markdown: the container is written as a table.
    table = "::: list-table\n- - a\n  - b\n- - c\n  - d\n:::"
    assert tovel.to_markdown(table, ["list-table"]) == tovel.to_markdown(table)


@pytest.mark.parametrize("source, tag", [
    ("- [ ] > q", "<blockquote>"),
    ("- [x] # H", "<h1>"),
    ("- [ ] - x\n- [x] y", "<ul>"),
    ("- [ ] ```\n  code\n  ```", "<pre>"),
    ("- [x] ---", "<hr"),
    ("> - [ ] a\n> - [ ] # H", "<h1>"),
])
def test_a_task_items_first_block_that_is_no_paragraph_starts_below_its_box(source, tag):
    # Behind a task box a quote, heading, list, fence or rule would be the text of the item's
    # paragraph: the box stands alone on its line, its blank kept, and the block follows.
    pyromark = pytest.importorskip("pyromark")
    html = pyromark.html(tovel.to_markdown(source), options=pyromark.Options.ENABLE_TASKLISTS)
    assert re.search(r'<li><input [^>]*type="checkbox"[^>]*/>\s*' + tag, html), html
