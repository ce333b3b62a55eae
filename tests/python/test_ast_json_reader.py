"""render_ast_json: AST JSON text back to canonical Tovel source.

The reader's own rules are tested in C++ (tests/cpp/ast_json/reader_test.cc); these tests cover
what a Python caller sees: the ValueError texts, the argument rules and the round trip from
parse_json. They run once the module offers render_ast_json.
"""
import json
import random

import pytest

import tovel
from fixture_cases import fixture_files, read_cases

pytestmark = pytest.mark.skipif(
    not hasattr(tovel, "render_ast_json"), reason="render_ast_json is not in this build"
)


def envelope(*children):
    return json.dumps({"type": "document", "children": list(children), "srcByteLength": 0})


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "EOF while parsing a value at line 1 column 1"),
        ("{} x", "trailing characters at line 1 column 4"),
        ("[" * 1217, "JSON nests deeper than the reader's depth budget"),
        ("[]", "document root must be an object"),
        (
            envelope({"type": "heading", "level": 1, "children": [], "foo": 1}),
            'heading at children[0] carries "foo", which the schema does not name (PART 12 §11)',
        ),
        (
            envelope({"type": "paragraph", "blockImage": False, "children": []}),
            'paragraph at children[0] gives "blockImage" false, where the schema requires true'
            " (PART 12 §12(d))",
        ),
        (envelope({"type": "heading", "level": 257, "children": []}),
         "heading.level must be at most 255"),
        (envelope({"type": "list_item", "children": []}), 'unknown block node type "list_item"'),
    ],
)
def test_refusals_raise_value_error_with_the_reader_text(text, message):
    with pytest.raises(ValueError) as caught:
        tovel.render_ast_json(text)
    assert str(caught.value) == message


def test_source_must_be_a_string():
    with pytest.raises(TypeError):
        tovel.render_ast_json(b"{}")
    with pytest.raises(TypeError):
        tovel.render_ast_json()


def test_empty_document_writes_one_line_feed():
    assert tovel.render_ast_json(envelope()) == "\n"


def sources():
    for path in fixture_files():
        for case in read_cases(path):
            yield case.source


def test_parse_json_output_reads_back_for_every_fixture_source():
    for source in sources():
        for positions in (False, True):
            text = tovel.parse_json(source, positions=positions)
            # No fixture holds a construct the writer cannot spell, and the reader never
            # refuses what the JSON writer wrote.
            result = tovel.render_ast_json(text)
            assert result.endswith("\n")


def markup_text(seed, length):
    rng = random.Random(seed)
    pieces = ["a", " ", "*", "_", "[", "]", "(", ")", "{", "}", "`", "#", "/", "~", "^", ":",
              "!", "|", "<", ">", "$", "%", "-", "+", "=", '"', "'", "b c", "\\"]
    return "a" + "".join(rng.choice(pieces) for _ in range(length)) + "a"


@pytest.mark.parametrize("text", [
    pytest.param("[]" * 2000, id="bracket pairs"),
    pytest.param("[a][b] " * 300 + "x", id="full references"),
    pytest.param("![a](b)" * 300, id="images"),
    pytest.param(markup_text(1, 3000), id="markup 1"),
    pytest.param(markup_text(2, 3000), id="markup 2"),
])
def test_one_text_of_markup_reads_back_as_that_text(text):
    # A tool's text node full of markup characters comes back as the same text, whichever of
    # its characters the writer had to escape.
    written = tovel.render_ast_json(envelope(para(word(text))))
    (paragraph,) = json.loads(tovel.parse_json(written, positions=False))["children"]
    assert paragraph["type"] == "paragraph"
    assert {child["type"] for child in paragraph["children"]} <= {"text", "escaped_text"}
    assert "".join(child["value"] for child in paragraph["children"]) == text


@pytest.mark.parametrize("block, expected", [
    # Attributes without the parser's order record, an image paragraph, a code block.
    ({"type": "paragraph", "children": [{"type": "text", "value": "x"}], "attrs": {"id": "a"}},
     "{#a}\nx\n"),
    ({"type": "paragraph", "children": [{"type": "image", "src": "i.png", "alt": "a"}]},
     "![a](i.png)\n"),
    ({"type": "code_block", "content": "x"}, "```\nx\n```\n"),
])
def test_trees_without_bookkeeping_are_written(block, expected):
    assert tovel.render_ast_json(envelope(block)) == expected


# Every tree shape of the exchange format, built by hand as a tool would: no positions, no
# attribute order records, no bookkeeping of the parser. Each one is spelled.
def word(value):
    return {"type": "text", "value": value}


def para(*inlines, **kw):
    d = {"type": "paragraph", "children": list(inlines)}
    d.update(kw)
    return d


def cell(*inlines, header=False, **kw):
    d = {"type": "table_cell", "header": header, "children": list(inlines)}
    d.update(kw)
    return d


def row(*cells, **kw):
    d = {"type": "table_row", "cells": list(cells)}
    d.update(kw)
    return d


def table(*rows, **kw):
    d = {"type": "table", "rows": list(rows)}
    d.update(kw)
    return d


ATTRS = {"id": "a", "classes": ["c"], "keyValues": {"k": "v"}}
IMG = {"type": "image", "src": "i.png", "alt": "a"}
PLAIN = table(row(cell(word("A"), header=True), cell(word("B"), header=True)),
              row(cell(word("1")), cell(word("2"))))

BLOCKS = {
    "heading": {"type": "heading", "level": 2, "children": [word("x")]},
    "heading with attrs": {"type": "heading", "level": 1, "children": [word("x")], "attrs": ATTRS},
    "paragraph with attrs": para(word("x"), attrs=ATTRS),
    "block image paragraph": para(IMG, blockImage=True),
    "code block": {"type": "code_block", "content": "x"},
    "code block with everything": {"type": "code_block", "content": "x\n", "lang": "py",
                                   "header": "h", "label": "l", "attrs": ATTRS},
    "bullet list": {"type": "list", "ordered": False, "tight": True,
                    "items": [{"type": "list_item", "children": [para(word("a"))]}]},
    "loose list": {"type": "list", "ordered": False, "tight": False, "bulletChar": "*",
                   "items": [{"type": "list_item", "children": [para(word("a"))]},
                             {"type": "list_item", "children": [para(word("b"))]}]},
    "ordered list": {"type": "list", "ordered": True, "tight": True, "start": 3, "delim": ")",
                     "items": [{"type": "list_item", "children": [para(word("a"))]}]},
    "lettered list": {"type": "list", "ordered": True, "tight": True, "olType": "a",
                      "items": [{"type": "list_item", "children": [para(word("a"))]}]},
    "roman list": {"type": "list", "ordered": True, "tight": True, "olType": "I", "start": 4,
                   "items": [{"type": "list_item", "children": [para(word("a"))]}]},
    "bare marker list": {"type": "list", "ordered": True, "tight": True, "bareMarker": True,
                         "items": [{"type": "list_item", "children": [para(word("a"))]}]},
    "task list": {"type": "list", "ordered": False, "tight": True,
                  "items": [{"type": "list_item", "children": [para(word("a"))], "checked": True},
                            {"type": "list_item", "children": [para(word("b"))], "checked": False},
                            {"type": "list_item", "children": [para(word("c"))], "checked": False,
                             "taskState": "-"}]},
    "list with attrs": {"type": "list", "ordered": False, "tight": True, "attrs": ATTRS,
                        "items": [{"type": "list_item", "children": [para(word("a"))], "attrs": ATTRS}]},
    "block quote": {"type": "block_quote", "children": [para(word("q"))]},
    "fenced block quote": {"type": "block_quote", "fenced": True, "children": [para(word("q"))],
                           "attrs": ATTRS},
    "admonition": {"type": "admonition", "kind": "note", "children": [para(word("b"))]},
    "admonition with title and label": {"type": "admonition", "kind": "warning",
                                        "title": [word("T")], "label": "l",
                                        "children": [para(word("b"))], "attrs": ATTRS},
    "directive": {"type": "directive", "kind": "aside", "children": [para(word("b"))]},
    "directive with title": {"type": "directive", "kind": "aside", "title": [word("T")],
                             "children": [para(word("b"))]},
    "div": {"type": "div", "children": [para(word("b"))]},
    "div with label and attrs": {"type": "div", "children": [para(word("b"))], "label": "l",
                                 "attrs": ATTRS},
    "section": {"type": "section", "level": 2,
                "children": [{"type": "heading", "level": 2, "children": [word("h")]}, para(word("b"))]},
    "line block": {"type": "line_block", "children": [para(word("a"), {"type": "hard_break"}, word("b"))]},
    "line block with lines": {"type": "line_block", "children": [para(word("a"))], "lines": [["/children/-"]]},
    "definition list": {"type": "definition_list", "items": [
        {"type": "definition_term", "children": [word("t")]},
        {"type": "definition_description", "children": [para(word("d"))]}]},
    "loose definition list": {"type": "definition_list", "loose": True, "attrs": ATTRS, "items": [
        {"type": "definition_term", "children": [word("t")], "attrs": ATTRS},
        {"type": "definition_term", "children": [word("u")]},
        {"type": "definition_description", "children": [para(word("d"))]},
        {"type": "definition_description", "children": [para(word("e"))], "attrs": ATTRS}]},
    "figure of an image": {"type": "figure", "target": IMG, "caption": [word("c")]},
    "figure with a short caption": {"type": "figure", "target": IMG, "caption": [word("c")],
                                    "shortCaption": [word("s")], "attrs": ATTRS},
    "figure of a quote": {"type": "figure", "target": {"type": "block_quote",
                                                       "children": [para(word("q"))]},
                          "caption": [word("c")]},
    "figure of a table": {"type": "figure", "target": PLAIN, "caption": [word("c")]},
    "figure of code": {"type": "figure", "target": {"type": "code_block", "content": "x"},
                       "caption": [word("c")]},
    "figure of a paragraph": {"type": "figure", "target": para(word("p")), "caption": [word("c")]},
    "figure with an empty caption": {"type": "figure", "target": IMG, "caption": []},
    "figure group": {"type": "figure_group", "children": [
        {"type": "figure", "target": IMG, "caption": [word("c")]}]},
    "figure group with caption": {"type": "figure_group", "caption": [word("g")], "attrs": ATTRS,
                                  "children": [{"type": "figure", "target": IMG,
                                                "caption": [word("c")]}]},
    "abbreviation definition": {"type": "abbreviation_def", "abbr": "HTML",
                                "expansion": "Hyper Text"},
    "link reference definition": {"type": "link_reference_definition", "label": "r",
                                  "href": "/u", "title": "t", "attrs": ATTRS},
    "citation definition": {"type": "citation_definition", "key": "k", "children": [word("Ref")]},
    "raw block": {"type": "raw_block", "format": "html", "content": "<b>x</b>"},
    "line comment": {"type": "comment", "block": True, "content": "c"},
    "delimited comment": {"type": "comment", "block": True, "delimited": True, "content": "c"},
    "block extension": {"type": "block_extension", "name": "x", "version": "1",
                        "fallback": para(word("f")), "payload": {"format": "json", "value": {"a": 1}},
                        "attrs": ATTRS},
    "block image": IMG,
    "block image with title and attrs": dict(IMG, title="t", attrs=ATTRS),
    "thematic break": {"type": "thematic_break"},
    "thematic break of stars": {"type": "thematic_break", "marker": "*", "attrs": ATTRS},
    "thematic break of underscores": {"type": "thematic_break", "marker": "_"},
    # Tables.
    "plain table": PLAIN,
    "table without a header": table(row(cell(word("1")), cell(word("2")))),
    "table with columns": dict(PLAIN, columns=[{"align": "left"}, {"align": "right",
                                                                  "width": 0.5}]),
    "table with aligns and widths": dict(PLAIN, attrs={"keyValues": {"aligns": "left,center",
                                                                    "widths": "0.3,0.7"}}),
    "table with separator widths": dict(PLAIN, separatorWidths=[3, 5]),
    "table with captions": dict(PLAIN, caption=[word("c")], shortCaption=[word("s")]),
    "table with row groups": dict(PLAIN, rowGroups={"headRows": 1, "footRows": 0, "bodies": [
        {"headRows": 0, "bodyRows": 1}]}),
    "table with attributes on rows and cells": table(
        row(cell(word("A"), header=True, align="center", attrs=ATTRS), attrs={"id": "r"}),
        row(cell(word("1"), valign="top"))),
    "table with a column span": table(
        row(cell(word("A"), colspan=2), cell(span="colspan")),
        row(cell(word("1")), cell(word("2")))),
    "table with a row span": table(
        row(cell(word("A"), rowspan=2), cell(word("B"))),
        row(cell(span="rowspan"), cell(word("2")))),
    "table with block cells": table(row(cell(word("A"), header=True)),
                                    row({"type": "table_cell", "header": False,
                                         "blocks": [para(word("1")), para(word("2"))]})),
    "table with continuation lines": table(
        row(cell(word("a"), {"type": "cell_wrap", "line": 1}, word("b")), cell(word("c")),
            continuationLines=1)),
    "empty table cell": table(row(cell(), cell(word("x")))),
}

INLINES = {
    "text": word("x"),
    "escaped text": {"type": "escaped_text", "value": "*"},
    "smart quote": {"type": "smart_punctuation", "kind": "left_double_quote", "value": "\""},
    "ellipsis": {"type": "smart_punctuation", "kind": "ellipsis", "value": "...",
                 "glyph": "\u2026"},
    "code": {"type": "code", "value": "c", "attrs": ATTRS},
    "link": {"type": "link", "href": "/u", "children": [word("l")]},
    "link with title and attrs": {"type": "link", "href": "/u", "children": [word("l")],
                                  "title": "t", "attrs": ATTRS},
    "inline image": dict(IMG, title="t"),
    "span": {"type": "span", "children": [word("s")], "attrs": ATTRS},
    "ruby": {"type": "ruby", "pairs": [{"base": [word("b")], "annotation": [word("a")]}]},
    "inline math": {"type": "math", "display": False, "content": "x^2"},
    "display math": {"type": "math", "display": True, "content": "x", "label": "eq",
                     "number": 1},
    "raw inline": {"type": "raw_inline", "format": "html", "content": "<b>"},
    "literal inline": {"type": "literal_inline", "content": "*x*", "attrs": ATTRS},
    "symbol": {"type": "symbol", "name": "smile"},
    "autolink": {"type": "autolink", "href": "https://a.b", "text": "https://a.b"},
    "heading reference": {"type": "heading_ref", "target": "intro"},
    "caption number": {"type": "caption_number", "n": 2},
    "mention": {"type": "mention", "user": "ann"},
    "tag": {"type": "tag", "name": "topic"},
    "citation group": {"type": "citation_group", "raw": "@k", "items": [
        {"type": "citation", "key": "k", "suppressAuthor": False}]},
    "citation group with fields": {"type": "citation_group", "raw": "[see @k, p. 4]", "items": [
        {"type": "citation", "key": "k", "prefix": [word("see")], "locator": [word("p. 4")],
         "locatorLabel": "p.", "locatorValue": "4", "suppressAuthor": False},
        {"type": "citation", "key": "m", "suffix": [word("etc")], "suppressAuthor": True}]},
    "integral citation": {"type": "citation_group", "raw": "@k", "mode": "integral", "items": [
        {"type": "citation", "key": "k", "suppressAuthor": False, "mode": "integral"}]},
    "inline extension": {"type": "inline_extension", "name": "kbd", "content": [word("K")]},
    "abbreviation": {"type": "abbreviation", "abbr": "A", "expansion": "Alpha"},
    "inline footnote": {"type": "inline_footnote", "inline": [word("n")]},
    "footnote reference": {"type": "footnote_ref", "label": "n"},
    "non-breaking space": {"type": "non_breaking_space"},
    "soft break": {"type": "soft_break"},
    "hard break": {"type": "hard_break"},
    "cell wrap outside a table": {"type": "cell_wrap", "line": 1},
    "insert": {"type": "insert", "children": [word("i")]},
    "delete": {"type": "delete", "children": [word("d")]},
    "substitution": {"type": "substitution", "old": [word("o")], "new": [word("n")]},
    "editorial comment": {"type": "critic_comment", "text": "c"},
    "inline comment": {"type": "comment", "block": False, "content": "c"},
    "bold italic": {"type": "strong", "boldItalic": True, "children": [
        {"type": "emphasis", "children": [word("b")]}]},
}
for kind in ("emphasis", "strong", "underline", "strike", "superscript", "subscript",
             "highlight", "small_caps"):
    INLINES[kind] = {"type": kind, "children": [word("m")]}
    INLINES[kind + " with attrs"] = {"type": kind, "children": [word("m")], "attrs": ATTRS}



def shape_documents():
    for name, block in BLOCKS.items():
        yield name, envelope(block)
    for name, inline in INLINES.items():
        # Breaks stand between words: spaces around a break are layout the reader drops.
        yield "inline " + name, envelope(para(word("a "), inline, word(" b")) if "break" not in name
                                         else para(word("a"), inline, word("b")))
    yield "reference link", envelope(
        para({"type": "link", "href": "/u", "children": [word("l")], "ref": "r", "rawRef": "[l][r]"}),
        {"type": "link_reference_definition", "label": "r", "href": "/u"})
    yield "footnote definition", envelope(
        para(word("x"), {"type": "footnote_ref", "label": "n"}),
        {"type": "footnote", "label": "n", "children": [para(word("note"))]})
    yield "front matter", envelope(
        {"type": "frontmatter", "format": "yaml", "content": "a: 1"}, para(word("x")))


SHAPES = dict(shape_documents())


@pytest.mark.parametrize("name", list(SHAPES))
def test_every_hand_built_tree_shape_is_spelled(name):
    text = SHAPES[name]
    written = tovel.render_ast_json(text)
    # The canonical text is a fixed point of the formatter.
    assert tovel.to_tovel(written, strict=True) == written, name
