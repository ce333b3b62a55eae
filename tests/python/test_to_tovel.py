"""The formatter `to_tovel`: arguments, refusals, and its promise that the canonical text
reads back to the same document."""

import json
import os
import pathlib
import random
import re
import threading

import pytest

import tovel
from fixture_cases import read_cases

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"


def corpus():
    """Every fixture source of every writer: the test corpus of real documents."""
    sources = []
    for path in sorted(FIXTURES.rglob("*.txt")):
        sources.extend(case.source for case in read_cases(path))
    return sources


PIECES = [
    "word", "two words", "*strong*", "/em/", "_u_", "~s~", "=h=", "{^sup^}", "{,sub,}",
    "`code`", "``a`b``", "[link](u)", "[ref][]", "![alt](i.png)", "[span]{.c}", "$x$",
    "<https://a.b>", "[^n]", "^[inline note]", "\\*", "\\[", "[", "]", "{", "}", "#", "%%",
    ":sym:", "@user", "#tag", "{+ins+}", "{-del-}", "{~a~>b~}", "{#note#}", "&", "<", ">",
    "|", "-", "1.", "a)", "***", "---", ":::", "> ", "\\", "\u00a0", "\t", "  ",
]
BLOCK_STARTS = ["", "", "", "# ", "- ", "1. ", "> ", "| ", ": ", "```\n", "::: note\n"]


def random_document(rng):
    lines = []
    for _ in range(rng.randint(1, 6)):
        line = rng.choice(BLOCK_STARTS) + " ".join(
            rng.choice(PIECES) for _ in range(rng.randint(1, 6)))
        lines.append(line)
        if rng.random() < 0.4:
            lines.append("")
    if rng.random() < 0.3:
        lines.append("[ref]: /dest \"title\"")
    if rng.random() < 0.3:
        lines.append("[^n]: a note")
    return "\n".join(lines) + "\n"


def merge_text_runs(value):
    """Escaped and plain text of one run become one text node: where the writer puts a
    backslash is its own choice, the characters are what must survive."""
    if isinstance(value, dict):
        return {key: merge_text_runs(item) for key, item in value.items()}
    if not isinstance(value, list):
        return value
    merged = []
    for item in value:
        item = merge_text_runs(item)
        if isinstance(item, dict) and item.get("type") in ("text", "escaped_text"):
            if merged and merged[-1].get("type") == "text":
                merged[-1] = {"type": "text", "value": merged[-1]["value"] + item["value"]}
                continue
            item = {"type": "text", "value": item["value"]}
        merged.append(item)
    return merged


def tree(source):
    """The parsed tree without positions, the source length (formatting changes it by design)
    or the split of text runs into escaped and plain pieces."""
    document = tovel.parse(source, positions=False)
    document.pop("srcByteLength", None)
    return merge_text_runs(document)


def reads_back(source):
    """The property: the canonical text parses to the same tree, or the writer refused."""
    try:
        written = tovel.to_tovel(source, strict=True)
    except ValueError as refusal:
        assert tovel.to_tovel(source) == source
        return str(refusal)
    assert tree(written) == tree(source), (source, written)
    return None


def _scale():
    value = os.environ.get("TOVEL_TEST_SCALE", "1")
    if not value.isdigit() or int(value) < 1:
        raise ValueError(f'TOVEL_TEST_SCALE must be a positive integer, not "{value}"')
    return int(value)


FUZZ = pathlib.Path(__file__).resolve().parent.parent.parent / "fuzz"
# Inlines, and the marks whose content is drawn again, for documents nested in both ways.
NESTED_INLINES = PIECES + ["{% c %}", "~", "`", "``", "^", "+", ":", '"q"']
NESTED_MARKS = [("*", "*"), ("/", "/"), ("_", "_"), ("~", "~"), ("=", "="), ("{+", "+}"),
                ("{-", "-}"), ("[", "]{.c}"), ("[", "](u)"), ("^[", "]"), ("{~", "~}"),
                ("{=", "=}"), ("`", "`")]
# Containers open a body drawn again; a fenced one closes it with its own fence.
NESTED_CONTAINERS = ["- ", "1. ", "> ", "::: note\n", "::: >\n", ":: term\n: ", "[^n]: "]
NESTED_LEAVES = ["", "", "", "# ", "## ", "| ", "|= ", "```\n", "~~~\n", "%%% ", "*[H]: ",
                 "[ref]: /d ", "---", "{.c}\n", "Caption: "]


def nested_inlines(rng, depth=0):
    parts = []
    for _ in range(rng.randint(1, 4)):
        if depth < 3 and rng.random() < 0.3:
            opener, closer = rng.choice(NESTED_MARKS)
            parts.append(opener + nested_inlines(rng, depth + 1) + closer)
        else:
            parts.append(rng.choice(NESTED_INLINES))
    return ("" if rng.random() < 0.2 else " ").join(parts)


def nested_block(rng, depth):
    if depth < 3 and rng.random() < 0.45:
        container = rng.choice(NESTED_CONTAINERS)
        body = nested_blocks(rng, depth + 1)
        if container.startswith(":::"):
            fence = ":" * (5 - depth)
            return fence + container[3:] + body + "\n" + fence
        if container.startswith("::"):
            return ":: " + nested_inlines(rng) + "\n: " + body.replace("\n", "\n  ")
        pad = "> " if container == "> " else " " * len(container)
        first, *rest = body.split("\n")
        return container + "\n".join([first] + [pad + line if line else "" for line in rest])
    leaf = rng.choice(NESTED_LEAVES)
    line = nested_inlines(rng)
    if leaf in ("```\n", "~~~\n"):
        return leaf + line + ("\n" + leaf[:3] if rng.random() < 0.7 else "")
    if leaf in ("| ", "|= "):
        return leaf + line + " | x |\n| y | " + nested_inlines(rng) + " |"
    if rng.random() < 0.3:
        line += "\n" + rng.choice(["", "  ", " ", "\t"]) + nested_inlines(rng)
    return leaf + line


def nested_blocks(rng, depth):
    return rng.choice(["\n", "\n\n"]).join(
        nested_block(rng, depth) for _ in range(rng.randint(1, 3 if depth else 5)))


def random_nested_document(rng):
    """Blocks inside items, quotes, fenced containers, descriptions and notes, up to three
    deep, holding marks nested up to three deep; a code fence is sometimes left open."""
    text = nested_blocks(rng, 0)
    if rng.random() < 0.3:
        text += "\n\n[^n]: a note " + nested_inlines(rng)
    return text + rng.choice(["", "\n"])


def comparable_tree(source):
    """The tree a user reads from `source` (the default parse, positions on as the formatter
    reads), in the form the formatter's read-back compares: no positions or source length, text
    runs joined as `merge_text_runs` joins them, notes by label wherever they were defined (the
    tree keeps them in a map; only their position orders them in JSON), and the spellings the
    formatter chooses on its own made one: a rule of hyphens written with asterisks (where
    hyphens would open a front matter block), and the plain separator row of three hyphens a
    column it adds under a header row that opens with a span marker. Iterative: the fuzz seeds
    nest past Python's recursion limit."""
    document = tovel.parse(source)
    document.pop("srcByteLength", None)
    blocks = document["children"]
    notes = sorted((block for block in blocks if block["type"] == "footnote"),
                   key=lambda note: note["label"])
    document["children"] = [block for block in blocks if block["type"] != "footnote"] + notes
    stack = [document]
    while stack:
        value = stack.pop()
        if isinstance(value, list):
            merged = []
            for item in value:
                if isinstance(item, dict) and item.get("type") in ("text", "escaped_text"):
                    if merged and merged[-1].get("type") == "text":
                        merged[-1]["value"] += item["value"]
                        continue
                    item = {"type": "text", "value": item["value"]}
                merged.append(item)
            value[:] = merged
            stack.extend(value)
        elif isinstance(value, dict):
            value.pop("pos", None)
            if value.get("type") == "thematic_break" and value.get("marker") == "*":
                del value["marker"]
            if value.get("type") == "table" and set(value.get("separatorWidths") or [0]) == {3}:
                del value["separatorWidths"]
            stack.extend(value.values())
    return document


def formats_to_the_same_tree(source):
    """The property: what `to_tovel(strict=True)` returns reads back to the source's tree, or it
    refuses, and the forgiving road then gives the source back."""
    try:
        written = tovel.to_tovel(source, strict=True)
    except ValueError as refusal:
        assert tovel.to_tovel(source) == source
        return str(refusal)
    assert comparable_tree(written) == comparable_tree(source), (source, written)
    return None


def test_arguments_and_doc():
    assert tovel.to_tovel.__text_signature__ == "(source, *, strict=False)"
    assert tovel.to_tovel.__doc__.startswith(
        "Format Tovel source into the engine's canonical Tovel spelling.")
    with pytest.raises(TypeError):
        tovel.to_tovel("a", None)
    with pytest.raises(TypeError):
        tovel.to_tovel("a", strict=None)
    assert tovel.to_tovel("") == "\n"
    assert tovel.to_tovel("a  \nb\n\n\n\nc") == "a\nb\n\nc\n"


def test_front_matter_is_kept_verbatim():
    source = "---\ntitle:   x\n---\nHello\n"
    assert tovel.to_tovel(source) == "---yaml\ntitle:   x\n---\n\nHello\n"


def test_a_refused_document_comes_back_as_authored():
    # A continuation line with more cells than its row: the wrap of the third has no cell.
    source = "|x|y|\r\n+ a | b | c |"
    with pytest.raises(ValueError, match="^the Tovel renderer cannot spell table_row: "):
        tovel.to_tovel(source, strict=True)
    assert tovel.to_tovel(source) == source


@pytest.mark.parametrize("source", ["*a[^@*}[]]{.c}*]", "*[^{*<[(]](u)*]"])
def test_a_note_label_that_closes_its_mark_bare_and_braced_is_refused(source):
    # The label's "*" would close the bare mark and its "*}" or "{*" the braced one.
    with pytest.raises(ValueError, match="^the Tovel renderer cannot spell footnote_ref: "):
        tovel.to_tovel(source, strict=True)
    assert tovel.to_tovel(source) == source


@pytest.mark.parametrize("source", [
    "*[^[]]*{%]%}",  # the comment's "]" closes the reference's "[" past the strong's closer
    "[^[]] *a {%]%} b*",  # ... or inside a strong opened after the reference
    "_[^`]`_[^`]",  # a later label's backtick pairs with the first label's
    "_[^`]`_\\`",  # so does the escaped backtick of a later text
])
def test_a_later_bracket_or_backtick_taking_a_note_labels_partner_is_refused(source):
    with pytest.raises(ValueError, match="^the Tovel renderer cannot spell footnote_ref: "):
        tovel.to_tovel(source, strict=True)
    assert tovel.to_tovel(source) == source


@pytest.mark.parametrize("source", [
    "=[^`]`={%`%}",  # a later comment's backtick pairs with the label's
    "{+{%`+}%}`>+}",  # an editorial mark's closer search reads the comment's backtick as code
])
def test_a_comment_backtick_a_closer_search_would_pair_is_refused(source):
    with pytest.raises(ValueError, match="^the Tovel renderer cannot spell comment: "):
        tovel.to_tovel(source, strict=True)
    assert tovel.to_tovel(source) == source


def test_a_line_block_reference_label_with_authored_and_kept_blanks_is_refused():
    # Both read back from the stored source as non-breaking spaces.
    source = "::: |\n[\u00a0  a][]\n:::"
    with pytest.raises(ValueError, match="^the Tovel renderer cannot spell link: "):
        tovel.to_tovel(source, strict=True)
    assert tovel.to_tovel(source) == source


@pytest.mark.parametrize("source", [
    "{*a [^`] b*} ``x``",  # a later code span keeps off the label's run length
    "*[^`]`* `x` $`y`$",
])
def test_a_note_label_left_open_reads_back_where_nothing_takes_it(source):
    assert tree(tovel.to_tovel(source, strict=True)) == tree(source)


@pytest.mark.parametrize("source", [
    "| a | b |\n+ c | d |\n| ^ | e |\n+ x | y |\n",
    "| a | b | c |\n+ d | e | f |\n| ^ | g | ^ |\n+ h | i | j |\n+ k | l | m |\n| ^ | n | o |\n",
    "| a | b |\n| ^ | c |\n+ d | e |\n",
])
def test_row_spans_over_continuation_lines_read_back(source):
    # The continuation text of a spanned row reaches both the cell the span starts at and the
    # span marker: written once, it reads back as both.
    tovel.to_tovel(source, strict=True)
    assert reads_back(source) is None


@pytest.mark.parametrize("source, expected", [
    # A thematic break the reader would take for a front matter fence is spelled with "*".
    ("----\n\npara\n\n----", "***\n\npara\n\n***\n"),
    # A header row whose second cell is a row-span marker: a separator row marks the header.
    ("|= A |= ^ |\n| 1 | 2 |", "| A | ^ |\n|---|---|\n| 1 | 2 |\n"),
    # A cell holding only a hard break keeps it as the cell's last character.
    ("|\\ |\r\n", "| \\ |\n"),
    # A lone image's two attribute blocks are one: a flush lone image is a block image whether
    # the reader makes it one at once or its promotion does.
    ("![a](b.png){.x}{#y}", "![a](b.png){.x #y}\n"),
    # Terms stand together whatever blank lines stood between them.
    (":: Apple\n\n:: Pomme\n: d", ":: Apple\n:: Pomme\n: d\n"),
])
def test_normalising_spellings_are_written(source, expected):
    assert tovel.to_tovel(source, strict=True) == expected


@pytest.mark.parametrize("source, expected", [
    # Only an item inside another item is a line a definition goes back to; an item of an
    # outermost list, inside a quote or not, keeps "+" and the definition follows the list.
    ("- [a]: /u\n", "- +\n\n[a]: /u\n"),
    ("- [^a]: x", "- +\n\n[^a]: x\n"),
    ("> - [a]: /u", "> - +\n\n[a]: /u\n"),
    ("- x\n\n  - [a]: /u\n", "- x\n  - [a]: /u\n"),
    (":: t\n: [a]: /u\n", ":: t\n: [a]: /u\n"),
])
def test_definitions_cut_from_list_lines_go_back_only_where_they_read_back(source, expected):
    assert tovel.to_tovel(source) == expected


@pytest.mark.parametrize("source", [
    "| x\x02 | y |\n",
    # Beside the writer's own marks for the wraps of continuation lines, also shaped like one.
    "| a\x02 | b |\n+ c | d\x02 |\n",
    "| a \x020,1,0\x03 z | b |\n+ c | d |\n",
    "| *a \x021,1,0\x03* `p q` | b |\n+ c | d\x03 |\n+ e | f |\n",
    "| `a\x02 b` | c |\n+ `d` | e\x03 |\n",
])
def test_control_characters_in_table_cells_are_text(source):
    written = tovel.to_tovel(source, strict=True)
    assert written == source
    assert tovel.render_ast_json(tovel.parse_json(source)) == written


VERBATIM_NODES = [
    {"type": "raw_inline", "format": "html"},
    {"type": "math", "display": False},
    {"type": "literal_inline"},
    {"type": "code"},
]


def verbatim_paragraph(node, content):
    key = "value" if node["type"] == "code" else "content"
    # Text after the span ends its last line with a bar, as a table row would.
    children = [{"type": "text", "value": "a"}, {**node, key: content}, {"type": "text", "value": "|"}]
    return [{"type": "paragraph", "children": children}]


@pytest.mark.parametrize("line", ["|x", "# h", "{.c}", "***", "___", ":: term", "*[HTML]: x", "|||"])
@pytest.mark.parametrize("node", VERBATIM_NODES, ids=lambda node: node["type"])
def test_verbatim_lines_that_would_open_blocks_read_back(node, line):
    for content in ["x\n" + line + "\ny", "x\n" + line]:
        blocks = verbatim_paragraph(node, content)
        document = {"type": "document", "srcByteLength": 0, "children": blocks}
        written = tovel.render_ast_json(json.dumps(document))
        assert tovel.parse(written, positions=False)["children"] == blocks, written


def test_a_comment_line_inside_a_verbatim_span_is_refused():
    blocks = verbatim_paragraph(VERBATIM_NODES[0], "x\n%% y")
    document = {"type": "document", "srcByteLength": 0, "children": blocks}
    with pytest.raises(ValueError, match='^the Tovel renderer cannot spell raw_inline: .*"%%"'):
        tovel.render_ast_json(json.dumps(document))


COMMENT_CONTAINERS = [
    ("paragraph", lambda p: [p]),
    ("quote", lambda p: [{"type": "block_quote", "children": [p]}]),
    ("item", lambda p: [{"type": "list", "ordered": False, "tight": True,
                         "items": [{"type": "list_item", "children": [p]}]}]),
    ("description in an item", lambda p: [{"type": "list", "ordered": False, "tight": True, "items": [
        {"type": "list_item", "children": [{"type": "definition_list", "items": [
            {"type": "definition_term", "children": [{"type": "text", "value": "t"}]},
            {"type": "definition_description", "children": [p]}]}]}]}]),
]


# Lines a definition prepass takes ("[^n]: x", "[x]: /u", "*[H]: x") or that open a block: the
# reader skips a delimited comment only after the prepasses and the block layer have read its
# lines, so each would end the comment where it stands, unless the writer guards it.
@pytest.mark.parametrize("line", ["[^n]: x", "[x]: /u", "*[H]: x", "[@k]: c", "# h", "> q",
                                  ":::", "| a |", "{.c}", "---", "- i", "1. i", "{{ a.tv }}"])
@pytest.mark.parametrize("container", COMMENT_CONTAINERS, ids=[row[0] for row in COMMENT_CONTAINERS])
def test_comment_lines_a_prepass_or_block_would_take_read_back(container, line):
    for content in ["\n" + line + "\n", "x\n" + line, "x\n" + line + "\ny"]:
        comment = {"type": "comment", "block": False, "delimited": True, "content": content}
        paragraph = {"type": "paragraph", "children": [{"type": "text", "value": "a"}, comment,
                                                       {"type": "text", "value": "b"}]}
        blocks = container[1](paragraph)
        document = {"type": "document", "srcByteLength": 0, "children": blocks}
        written = tovel.render_ast_json(json.dumps(document))
        parsed = tovel.parse(written, positions=False)
        assert (parsed["children"], parsed.get("footnotes")) == (blocks, None), written


def test_a_tovel_comment_holding_a_definition_line_keeps_it():
    # The reader strips the blank that keeps the line from the prepass; written back, the line
    # needs it again.
    source = "a{%\n [^n]: x\n [x]: /u\n *[H]: y\n %}b\n"
    assert tovel.to_tovel(source, strict=True) == source


@pytest.mark.parametrize("content, reason", [
    ("x\n%% y", '"%%"'),
    ("x\n\ny", "a blank line inside an inline comment ends its paragraph"),
    ("x\n  y", "starts with whitespace, which the block layer strips"),
    ("x \ny", "ends in whitespace, which the block layer strips"),
    ("x %} y", "holding its closing sequence"),
    ("x\ry", "a carriage return in an inline comment reads back as a line feed"),
])
def test_a_comment_no_spelling_keeps_is_refused(content, reason):
    comment = {"type": "comment", "block": False, "delimited": True, "content": content}
    blocks = [{"type": "paragraph", "children": [{"type": "text", "value": "a"}, comment]}]
    document = {"type": "document", "srcByteLength": 0, "children": blocks}
    with pytest.raises(ValueError, match="^the Tovel renderer cannot spell comment: .*" + re.escape(reason)):
        tovel.render_ast_json(json.dumps(document))


@pytest.mark.parametrize("node", VERBATIM_NODES, ids=lambda node: node["type"])
def test_a_verbatim_span_holding_a_blank_line_is_refused(node):
    # The blank line would end the paragraph: the span's rest would read as text of its own.
    blocks = verbatim_paragraph(node, "x\n\ny {{ a.tv }}")
    document = {"type": "document", "srcByteLength": 0, "children": blocks}
    with pytest.raises(ValueError, match="a blank line inside a verbatim span ends its paragraph"):
        tovel.render_ast_json(json.dumps(document))


@pytest.mark.parametrize(
    "content, edge",
    [
        ("x\n  y", "starts with"),
        ("x\n\ty", "starts with"),
        ("x \ny", "ends in"),
        ("- a\n\t. x", "starts with"),
    ],
)
def test_raw_html_lines_whose_blanks_the_reader_strips_are_refused(content, edge):
    # The reader strips a paragraph line's edge blanks, inside raw HTML as anywhere: written as
    # they stand they would read back without them.
    blocks = verbatim_paragraph(VERBATIM_NODES[0], content)
    document = {"type": "document", "srcByteLength": 0, "children": blocks}
    reason = f"^the Tovel renderer cannot spell raw_inline: a line of the value {edge} whitespace"
    with pytest.raises(ValueError, match=reason):
        tovel.render_ast_json(json.dumps(document))


@pytest.mark.parametrize("line", ["  - x", "\t. x", " 1) x"])
def test_an_indented_list_marker_in_a_term_is_refused(line):
    # A term keeps its lines' leading blanks, and a list marker after them ends the term.
    document = tovel.parse(":: t\n: d\n", positions=False)
    term = document["children"][0]["items"][0]
    term["children"] = verbatim_paragraph(VERBATIM_NODES[3], "x\n" + line)[0]["children"]
    with pytest.raises(ValueError, match="ends the definition term$"):
        tovel.render_ast_json(json.dumps(document))


@pytest.mark.parametrize("source", ["1. >  ---\n", "- >  ---\n", "- a\n+\n   ---\n  b\n"])
def test_a_guarded_rule_line_after_a_list_marker_reads_back(source):
    # The guard before a line of hyphens is a space also right after an item's marker, and a
    # paragraph joined to an item with "+" keeps such a first line at the item's column.
    assert tovel.to_tovel(source, strict=True) == source
    assert reads_back(source) is None


@pytest.mark.parametrize("source", [
    '[x](u "a\n\\# h")',
    '[x](u "a\n\\> h")',
    '[x](u "a\n\\::: note")',
    '[x](u "a\n\\*[b]: c")',
    '[x](u "a\n\\[^b]: c")',
    '[](u "\\`\n\\[")]: `x`',
    '![x](u "a\n\\# h") y',
])
def test_a_title_line_that_would_open_a_block_or_definition_reads_back(source):
    # The block layer and the definition prepasses read a title's continuation lines before
    # the link: a line beginning with "#", ">", ":::" or a definition's "[" keeps a backslash.
    written = tovel.to_tovel(source, strict=True)
    assert tree(written) == tree(source), written


@pytest.mark.parametrize("source", [
    "- [ ] Alpha\n  - X\n  +\n  Para\n  +\n  > Para\n+\n> y\n",
    "1. Alpha\n   - X\n   +\n   Para\n   +\n   > Para\n+\n> y\n",
    "- A\n  - X\n  +\n  Para\n  +\n  | a |\n+\n| b |\n",
    "- A\n  - X\n  +\n  Para\n  +\n  :: t\n  : d\n+\n:: u\n: e\n",
    "- A\n  - B\n    - X\n    +\n    Para\n    +\n    > Para\n  +\n  > y\n+\n> z\n",
    "> - A\n>   - X\n>   +\n>   Para\n>   +\n>   > q\n> +\n> > y\n",
])
def test_a_block_after_a_nested_item_joined_with_plus_stays_in_the_outer_item(source):
    # The nested item's last block stands at its marker column, which is the outer item's
    # column: a block of the outer item that would read as one with it is joined with "+" at
    # the outer marker column instead.
    assert tovel.to_tovel(source, strict=True) == source
    assert reads_back(source) is None


@pytest.mark.parametrize("source", [
    # A code span whose value begins with a line break, at the start of a paragraph line:
    # its bare opening run would open a fenced block.
    " ```\n`b``)\n",
    "\"\n```\n`b``\n ```\n",
    ">  ```\n> `b``)\n",
    # In an item no blank keeps such a line: written at the item's column it stays in the span.
    ". - .\n```\n`b``\n",
    # A hard break that ends a table cell, alone or after text and blanks.
    "|\\ |\n",
    "| a\\ | b |\n",
    "| a \\ |\n",
    "|= *a*\\ |\n",
    # A line comment that a bracket pair closes stays closed by it.
    "[%%]\n [f]: \"\n",
    "[a %% b] c\n [f]: \"\n",
    # A paragraph holding one image keeps the blank that kept it from becoming a block image.
    " ![](g)\n",
    "> a\n>\n>  ![](g)\n",
])
def test_spellings_found_by_the_random_search_read_back(source):
    assert reads_back(source) is None


def test_a_code_span_that_would_open_a_fence_where_no_blank_keeps_it_is_refused():
    # A note body refuses a guard at the start of its lines.
    assert "reads as a fence" in reads_back("[^n]: :::\n   ```\n`b``}\n")


def test_normalised_sources_come_back_canonical():
    assert tovel.to_tovel("\ufeffa\r\nb\r\n") == "a\nb\n"
    # One leading U+FEFF is the byte order mark; a second is text, and stays.
    assert tovel.to_tovel("\ufeff\ufeffHello") == " \ufeffHello\n"


def test_unclosed_fence_in_unclosed_container_reads_back():
    assert reads_back("::: note\n```\na\n\n") is None


def test_named_containers_nested_past_the_depth_cap_read_back():
    # Past the reader's depth cap the inner fences are paragraph text: the writer escapes them
    # where they start a line, and both entry points agree.
    depth = 230
    source = "".join(":" * (3 + depth - i) + " note\n" for i in range(depth)) + "x\n"
    source += "".join(":" * (4 + i) + "\n" for i in range(depth))
    assert reads_back(source) is None
    written = tovel.to_tovel(source, strict=True)
    assert tovel.render_ast_json(tovel.parse_json(source)) == written
    assert tovel.to_tovel(written, strict=True) == written


@pytest.mark.parametrize("depth", [201, 230])
def test_lists_nested_past_the_depth_cap_keep_their_spelling(depth):
    # At the cap the innermost item's nested list is a paragraph of its lines, markers
    # included: it follows the item's text with nothing between, as the source spelt it.
    source = "".join("  " * k + "- item\n" for k in range(depth))
    assert tovel.to_tovel(source, strict=True) == source
    assert tovel.render_ast_json(tovel.parse_json(source)) == source


def test_corpus_reads_back():
    # Every fixture document is spelled: none holds a construct the writer cannot write.
    refusals = {source: reason for source in corpus() if (reason := reads_back(source))}
    assert refusals == {}


def test_formatting_twice_changes_nothing_on_the_corpus():
    for source in corpus():
        once = tovel.to_tovel(source)
        assert tovel.to_tovel(once) == once, source


def test_random_documents_read_back():
    rng = random.Random(20261217)
    for _ in range(300):
        reads_back(random_document(rng))


READS_BACK_OTHERWISE = ("the Tovel renderer cannot spell document: "
                        "the written source reads back as another document")


@pytest.mark.parametrize("source", [
    # Both escape modes write the same text, which was kept unread: a comment's "[" pairs with
    # the "]" of a later line comment once the "]" between them is escaped, and the strike
    # around that comment is lost ...
    "{%[`]`%}]~%%]~",
    # ... or the note label's backtick pairs with one inside the code, and the insert is lost.
    "[^`]{+``^`]+}",
    # Both texts read back alike, and wrongly: written back in place between a nested item and
    # the next block, the link definition takes that block into the nested item ...
    "- - c\n[r]: /\n#",
    # ... or the full text's wrong reading led the escape search: a paragraph after a note
    # written back in place goes into the note.
    "- >\"\n[^n]: :::\n:",
    # A code block whose content has no final line feed reads back with one behind any closing
    # fence, and the formatter's text ends with a line feed whether the fence is closed or not.
    "```\nx",
    # The blanks that begin a task item's text are lost with the spaces after its box.
    "- [x]   y",
])
def test_a_text_that_reads_back_as_another_document_is_refused(source):
    assert reads_back(source) == READS_BACK_OTHERWISE


def test_random_nested_documents_and_fuzz_seeds_format_to_the_same_tree():
    # Whatever the formatter returns reads back to the source's tree: the check it makes
    # itself, made again from outside over documents nested in blocks and marks (where the
    # full text of a write was once taken for the document's reading) and over the fuzz seeds.
    rng = random.Random(20260207)
    sources = [random_nested_document(rng) for _ in range(250 * _scale())]
    for path in sorted(FUZZ.glob("*-seeds/*")):
        seed = path.read_bytes()
        # The parse target's first byte picks its options; the others read the whole input.
        text = seed[1:] if path.parent.name == "parse-seeds" else seed
        sources.append(text.decode("utf-8", "replace"))
    refused = [source for source in sources if formats_to_the_same_tree(source)]
    # Most documents are written: the property is not met by refusing.
    assert len(refused) < len(sources) // 5, len(refused)


@pytest.mark.parametrize("source, expected", [
    # The stray bracket inside the directive is left alone, the one outside is escaped.
    ("see {{ notes]v2.md }} and ] here\n", "see {{ notes]v2.md }} and \\] here\n"),
    # A "{{" that starts no directive is ordinary text.
    ("x {{{ ] }} y\n", "x {{{ \\] }} y\n"),
    # Options and sections the inline parser read as a mention or a tag stay in place.
    ("a {{ b.md #part @lines:1-2 }} ] c\n", "a {{ b.md #part @lines:1-2 }} \\] c\n"),
    # An escaped brace before a brace starts no directive of its own.
    ("a {{ b }} \\{{ d }} ]\n", "a {{ b }} \\{{ d }} \\]\n"),
])
def test_include_directives_are_written_as_authored(source, expected):
    written = tovel.to_tovel(source, strict=True)
    assert written == expected
    assert reads_back(source) is None


@pytest.mark.parametrize("line", [". x", ") x", "-\tx", "1.\tx", "- x", "---"])
@pytest.mark.parametrize("node", VERBATIM_NODES, ids=lambda node: node["type"])
@pytest.mark.parametrize("items", ["- a\n", "- - a\n", "1. - - a\n", "- > - - a\n"])
def test_verbatim_lines_that_would_open_items_read_back_in_an_item(node, line, items):
    # Inside an item a continuation line may also read as a list marker, the bare "." and ")"
    # forms and a tab after the marker included; an indented line of hyphens would end the
    # paragraph there, so it is written as a lazy line. In a nested item a lazy line of every
    # item would end the nested one at a list marker: the line is the innermost item's alone.
    document = tovel.parse(items, positions=False)
    item = document["children"][0]["items"][0]
    while item["children"][0]["type"] != "paragraph":
        child = item["children"][0]
        item = (child["children"][0] if child["type"] == "block_quote" else child)["items"][0]
    for content in ["x\n" + line + "\ny", "x\n" + line]:
        item["children"] = verbatim_paragraph(node, content)
        written = tovel.render_ast_json(json.dumps(document))
        assert tovel.parse(written, positions=False)["children"] == document["children"], written


FOOTNOTE_REFUSAL = "a block-marker continuation cannot stay inside a footnote paragraph$"


def footnote_document(blocks):
    return {"type": "document", "srcByteLength": 0, "children": [
        {"type": "paragraph", "children": [{"type": "footnote_ref", "label": "a", "number": 1}]},
        {"type": "footnote", "label": "a", "children": blocks}]}


def in_item(blocks):
    return [{"type": "list", "ordered": False, "tight": True,
             "items": [{"type": "list_item", "children": blocks}]}]


def in_document(blocks):
    return {"type": "document", "srcByteLength": 0, "children": blocks}


def quoted(blocks):
    return [{"type": "block_quote", "children": blocks}]


def in_description(blocks):
    return [{"type": "definition_list", "items": [
        {"type": "definition_term", "children": [{"type": "text", "value": "t"}]},
        {"type": "definition_description", "children": blocks}]}]


CONTINUATION_LINES = [
    "{b", "{b c", "{.c}", "{#i}", "{", "|a", "|a|", "|||", "a|b|", "::: x", ":::", ":: t", "::",
    "# h", "#h", "***", "___", "---", "> q", ">", "[l]: /u", "[l]:", "[l", "[l]", "[^b]: n",
    "*[HTML]: x", "- x", "1. x", ". x", "```", "~~~", "$$", "<div>",
]
CONTINUATION_PLACES = {
    "note": footnote_document,
    "item in note": lambda b: footnote_document(in_item(b)),
    "quote in note": lambda b: footnote_document(quoted(b)),
    "description in note": lambda b: footnote_document(in_description(b)),
    "description": lambda b: in_document(in_description(b)),
    "item in description": lambda b: in_document(in_description(in_item(b))),
    "description in item": lambda b: in_document(in_item(in_description(b))),
    "quote in description": lambda b: in_document(in_description(quoted(b))),
    "nested description": lambda b: in_document(in_description(in_description(b))),
}
PLAIN_LINE = "plainword"
# A refusal still wider than the reader: a note keeps a link definition line of a description
# inside it written as a lazy line, which the writer never spells.
OVER_REFUSED = {("description in note", "[l]: /u")}


def reads_back_to(written, document):
    back = tovel.parse(written, positions=False)["children"]
    return merge_text_runs(back) == merge_text_runs(document["children"])


@pytest.mark.parametrize("line", CONTINUATION_LINES)
@pytest.mark.parametrize("node", VERBATIM_NODES, ids=lambda node: node["type"])
def test_verbatim_continuations_in_notes_and_descriptions_read_back_or_have_no_spelling(node, line):
    # A note's body has no lazy lines, and a description ends at a lazy line that interrupts a
    # paragraph; in both a paragraph ends at such a line however far it is indented. So the
    # writer refuses exactly the continuation lines that end the paragraph there. Both ways:
    # what it writes reads back, and a refused line has no spelling, neither at the body's
    # column (the text written with a plain line in its place) nor as a lazy line (one space
    # in place of the prefix, the guard's spelling).
    for content in ["x\n" + line + "\ny", "x\n" + line]:
        for place, shape in CONTINUATION_PLACES.items():
            document = shape(verbatim_paragraph(node, content))
            try:
                written = tovel.render_ast_json(json.dumps(document))
            except ValueError as refusal:
                assert re.search(f"{FOOTNOTE_REFUSAL}|{DESCRIPTION_REFUSAL}", str(refusal)), place
                if {(place, None), (place, line)} & OVER_REFUSED:
                    continue
                plain = shape(verbatim_paragraph(node, content.replace(line, PLAIN_LINE)))
                spelled = tovel.render_ast_json(json.dumps(plain)).split("\n")
                at = next(i for i, text in enumerate(spelled) if PLAIN_LINE in text)
                for prefix in [spelled[at][:spelled[at].index(PLAIN_LINE)], " "]:
                    lines = spelled[:at] + [prefix + line + spelled[at].split(PLAIN_LINE)[1]]
                    attempt = "\n".join(lines + spelled[at + 1:])
                    assert not reads_back_to(attempt, document), (place, attempt)
                continue
            assert reads_back_to(written, document), (place, written)


@pytest.mark.parametrize("text", ["---", "x\n---", "x\n----\ny", "- - -\n---"])
@pytest.mark.parametrize("place", ["note", "item in note", "quote in note", "description in note"])
def test_a_text_line_of_hyphens_in_a_note_is_escaped(place, text):
    # A note body refuses the rule guard at a line's start, and a line of hyphens reads as a
    # rule there: the hyphens are escaped instead (such notes were once refused).
    document = CONTINUATION_PLACES[place]([{"type": "paragraph", "children": [
        {"type": "text", "value": line} if i % 2 == 0 else {"type": "soft_break"}
        for i, line in enumerate(sum(([line, None] for line in text.split("\n")), [])[:-1])]}])
    written = tovel.render_ast_json(json.dumps(document))
    assert "\\-\\-\\-" in written
    assert reads_back_to(written, document), written


def test_footnotes_whose_verbatim_line_stays_in_the_note_are_written_canonically():
    # Lines the note reads as paragraph text need no guard and get none: these notes were once
    # refused (the guard alone would have ended the note).
    for source in ["[^a]: `a\n  {b`\n", "x[^a]\n\n[^a]: y `a\n  {b}`\n",
                   "x[^a]\n\n[^a]: `a\n  |a`\n", "x[^a]\n\n[^a]: `a\n  [l` b\n"]:
        written = tovel.to_tovel(source, strict=True)
        assert tree(written) == tree(source), written


def test_sentinel_characters_of_the_text_in_a_footnote_body_are_no_guards():
    # The writer's guard sentinels are private-use characters; a note whose own text holds
    # them is written again with free ones, and nothing of the first write is refused.
    for source in ["[^a]: \ue014x\n", "[^a]: \ue013> x\n", "x[^a]\n\n[^a]: \ue014y\n\n  > q\n"]:
        written = tovel.to_tovel(source, strict=True)
        assert tovel.parse_json(written, positions=False) == tovel.parse_json(
            source, positions=False), written
    markdown = "Note[^a] an::: missing].\n\n[^a]: \ue014First.\n\n    > quoted\n"
    assert "\ue014First" in tovel.from_markdown(markdown)["value"]


DESCRIPTION_REFUSAL = "a block-marker continuation cannot stay inside a definition description$"


@pytest.mark.parametrize("line, refused", [
    ("|a|", True), ("# h", True), ("> q", True), (":: t", True),
    ("{b", False), ("{.c}", False), ("[l]: /u", False), ("- x", False), ("1. x", False),
    (". x", False),
])
@pytest.mark.parametrize("node", VERBATIM_NODES, ids=lambda node: node["type"])
def test_verbatim_lines_that_would_open_blocks_in_a_description(node, line, refused):
    # A guarded line of a description is a lazy line of it, and the description ends at a lazy
    # line that interrupts a paragraph; no indentation keeps a block marker in the paragraph
    # either. Such a line is refused rather than written as a text whose description ends
    # early; the others read back, in an item inside the description and with the description
    # in a quote too. Behind the marker of a quote in the description the guard works. With
    # the description in an item the lazy line is the item's, which keeps it from opening a
    # block below; only a term line still continues the definition list there.
    shapes = [in_description, lambda b: in_description(in_item(b)),
              lambda b: [{"type": "block_quote", "children": in_description(b)}]]
    nested = lambda b: in_description(in_description(b))  # noqa: E731
    in_an_item = lambda b: in_item(in_description(b))  # noqa: E731
    for content in ["x\n" + line + "\ny", "x\n" + line]:
        paragraph = verbatim_paragraph(node, content)
        for shape in shapes + [nested, in_an_item]:
            document = {"type": "document", "srcByteLength": 0, "children": shape(paragraph)}
            # The lazy line of a nested description is flush in the outer one, where an
            # attribute line interrupts the paragraph.
            if (refused and (shape is not in_an_item or line == ":: t")) or (
                    shape is nested and line == "{.c}" and content.endswith("y")):
                with pytest.raises(ValueError, match=DESCRIPTION_REFUSAL):
                    tovel.render_ast_json(json.dumps(document))
                continue
            written = tovel.render_ast_json(json.dumps(document))
            back = tovel.parse(written, positions=False)["children"]
            assert back == document["children"], written
        quoted = in_description([{"type": "block_quote", "children": paragraph}])
        document = {"type": "document", "srcByteLength": 0, "children": quoted}
        written = tovel.render_ast_json(json.dumps(document))
        assert tovel.parse(written, positions=False)["children"] == quoted, written


CAPTION_REFUSAL = "a block-marker continuation cannot stay inside a caption$"


# (line, refused inside the span, refused as the span's last line)
@pytest.mark.parametrize("line, inside, last_line", [
    ("{", False, False), ("{b", False, False), ("|", False, False), (":::e", False, False),
    ("- x", False, False), ("| a |", True, False), ("{.c}", True, False), ("[", False, True),
    ("> q", True, True), ("# h", True, True), ("^ y", True, True), ("[l]: /u", True, True),
])
@pytest.mark.parametrize("node", VERBATIM_NODES, ids=lambda node: node["type"])
def test_verbatim_lines_in_a_caption(node, line, inside, last_line):
    # A caption keeps its lines' leading blanks, so the guard a paragraph line takes would be
    # read as part of the value: a line that stays in the caption is written as it is, and one
    # that would end it is refused. On the span's last line a row or "{.c}" goes on with the
    # closing backtick and stays, while a "[" there may still meet its "]:" past the span.
    figure = tovel.parse("> q\n^ c\n", positions=False)["children"]
    table = tovel.parse("| a |\n^ c\n", positions=False)["children"]
    for content, refused in [("x\n" + line + "\ny", inside), ("x\n" + line, last_line)]:
        caption = verbatim_paragraph(node, content)[0]["children"][:2]
        for blocks in (figure, table):
            blocks[0]["caption"] = caption
            document = {"type": "document", "srcByteLength": 0, "children": blocks}
            if refused:
                with pytest.raises(ValueError, match=CAPTION_REFUSAL):
                    tovel.render_ast_json(json.dumps(document))
                continue
            written = tovel.render_ast_json(json.dumps(document))
            assert tovel.parse(written, positions=False)["children"] == blocks, written


@pytest.mark.parametrize("body", [
    "`a\n%%\nb` x",                      # text after the span stays text
    "`a\n%%\n%% c\n%%%d\nb` %% e",        # comments carried in order; one of the line after
    "x %%\n`a\n%%\nb`\n`c\n%%\nd`",     # a comment of its own line, two spans on two lines
    "*`a\n%%\nb`* x", "$`a\n%%\nb`$ y", "!`a\n%%\nb` y", "`a\n%%\nb`{=html} y",
    "{%\n%%\n%}", "x {% a\n%%\n%% c\nb %}",  # a delimited comment ending the last line
])
def test_empty_verbatim_lines_in_a_line_block_carry_their_comments(body):
    # The reader takes a comment line inside a verbatim span of a line block for an empty line
    # of the span and a comment after it: the writer puts those comments back on the lines
    # instead of writing them again after the span, where a second comment would be read (and
    # the rest of the line swallowed into it).
    source = "::: |\n" + body + "\n:::\n"
    assert tovel.to_tovel(source, strict=True) == source
    reads_back(source)


@pytest.mark.parametrize("body", [
    # A delimited comment with an empty line: the carried comment follows the rest of the
    # closing line, and the line break after it.
    "{% a\n%%\nb %} x",
    "a {% x\n%% y\nz %}\nnext",
    # A comment line after an unclosed span's line feed whose text a verse line would keep as
    # non-breaking spaces after the span, closed on the next line: led by a blank, or holding two
    # side by side. Only a comment line of its own keeps them.
    "`\n%%  /",
    "`\n%% a  b",
])
def test_a_comment_a_line_block_would_read_otherwise_is_refused(body):
    source = "::: |\n" + body + "\n:::\n"
    with pytest.raises(ValueError, match="^the Tovel renderer cannot spell comment: "):
        tovel.to_tovel(source, strict=True)
    assert tovel.to_tovel(source) == source


def test_an_empty_verbatim_line_in_a_line_block_without_its_comment_is_refused():
    # A span whose empty line no comment follows would read back with one.
    document = tovel.parse("::: |\n`a\n%%\nb`\n:::\n", positions=False)
    del document["children"][0]["children"][0]["children"][1]
    with pytest.raises(ValueError, match="reads back with a line comment after the span"):
        tovel.render_ast_json(json.dumps(document))


@pytest.mark.parametrize("source", [
    "::: |\n`` `",  # the pad beside the value's own space makes a run of two
    "*[^`]`*``]`",  # the value's backtick is the partner the braced mark's label run finds
    "=[^`]`=}]=",  # past the label's open run the braced mark's search takes the first "=}"
    "=[^`]{=^=}`=",
])
def test_verbatim_values_that_cannot_keep_their_reading_are_refused(source):
    with pytest.raises(ValueError, match="^the Tovel renderer cannot spell "):
        tovel.to_tovel(source, strict=True)
    assert tovel.to_tovel(source) == source


@pytest.mark.parametrize("source, written", [
    ("=%%{=", "{=%% { =}\n"),
    ("x {*a %% b {*} y", "x {*a %% b { *} y\n"),
    ("{=%% a=}", "{=%% a=}\n"),
])
def test_a_line_comment_ending_a_mark_reads_back(source, written):
    # The comment ends where the mark does; a "{" ending it must not make an opener of the
    # closer's marker, so a blank the comment drops stands between.
    assert tovel.to_tovel(source, strict=True) == written
    assert tree(written) == tree(source)


def test_descriptions_whose_verbatim_line_stays_in_the_span_are_written_canonically():
    # A span's last line beginning with a bar makes a table row only with the text after the
    # span; in an item the row is the item's lazy line and stays in the span all the same.
    # These were once refused. A row that does end the description is refused (see the table).
    for source in [":: t\n: a`x\n   |a|`\n", "- :: t\n  : a`x\n     |a|`\n",
                   ":: t\n: a`x\n  |a` b\n", ":: t\n: :: u\n  : a`x\n    |a` b\n"]:
        written = tovel.to_tovel(source, strict=True)
        assert tree(written) == tree(source), written
    document = in_document(in_description(verbatim_paragraph(VERBATIM_NODES[3], "x\n|a")))
    with pytest.raises(ValueError, match=DESCRIPTION_REFUSAL):
        tovel.render_ast_json(json.dumps(document))


def nested_inline_json(openers, depth):
    """AST JSON of one word inside `depth` inline containers, the openers taken in turn."""
    parts = "".join(openers[i % len(openers)] for i in range(depth))
    return ('{"type":"document","children":[{"type":"paragraph","children":[' + parts
            + '{"type":"text","value":"x"}' + "]}" * depth + ']}],"srcByteLength":1}')


LINK = '{"type":"link","href":"u","children":['
SPAN = '{"type":"span","children":['
EMPHASIS = '{"type":"emphasis","children":['


@pytest.mark.parametrize("openers", [[LINK], [SPAN], [LINK, SPAN, EMPHASIS]])
def test_inline_nesting_up_to_the_ceiling_fits_a_small_stack(openers):
    """Written at the depth the ceiling allows on a thread with 512 KiB of stack, as on the
    main thread; one level more is the depth refusal."""

    def write(depth):
        try:
            return tovel.render_ast_json(nested_inline_json(openers, depth))
        except ValueError as error:
            return error

    expected = write(431)
    outcome = {}
    old = threading.stack_size(512 * 1024)
    try:
        thread = threading.Thread(target=lambda: outcome.update(
            deep=write(431), refused=write(433)))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    assert str(outcome["deep"]) == str(expected)
    assert str(outcome["refused"]) == (
        "the tovel renderer refused: the tree is deeper than its ceiling of 432 levels")


# Paragraphs of critic marks nested a few hundred deep cost many times their length in every
# parse, so the escape search stops probing early and leaves the escapes it did not get to. What
# the writer and the Markdown import write must still read back.
DEAR_TO_PARSE = [
    "{+{-{~{+{~{+{~{+{-{+{-{+{-{~{+{~{~{+{-{~{+{-{~{+{-{~{-{~{+{-{+{-{-}+}-}+}~}-}+}~}-}+}+}-}+}"
    "~}+}~}}~}-}+}~}-}~}-}+}~}-}+}~}+}~}-~}-}+}-}~}+}~}-}+}~}-}~}}+}~}-}+}}\n",
    ("{+{-{~" * 70 + "w|a|b|\n|---|---|\n|{/" + "{*" * 10 + "2" + "*}" * 6 + "\n\n") * 4,
    "{+{-{~" * 35 + "{^" + "+}-}~}" * 40 + "$$" + "{+{-{~" * 35 + "***w" + "~}-}+}" * 20 + "\n",
]


@pytest.mark.parametrize("source", DEAR_TO_PARSE)
def test_texts_whose_every_parse_is_dear_read_back(source):
    # A text with nested emphasis of one kind is refused and comes back as authored.
    reads_back(source)
    reads_back(tovel.from_markdown(source)["value"])


@pytest.mark.parametrize("node", VERBATIM_NODES, ids=lambda node: node["type"])
def test_a_list_marker_line_in_a_caption_in_an_item_is_refused(node):
    # In an item's body a list marker ends the caption, while a description's body reads it as
    # a continuation line; in a quote inside the item the marker continues the caption too.
    figure = tovel.parse("> q\n^ c\n", positions=False)["children"]
    figure[0]["caption"] = verbatim_paragraph(node, "x\n- z")[0]["children"][:2]
    item = {"type": "list", "ordered": False, "tight": True,
            "items": [{"type": "list_item", "children": figure}]}
    document = {"type": "document", "srcByteLength": 0, "children": [item]}
    with pytest.raises(ValueError, match=CAPTION_REFUSAL):
        tovel.render_ast_json(json.dumps(document))
    quoted = {**item, "items": [{"type": "list_item",
                                 "children": [{"type": "block_quote", "children": figure}]}]}
    described = {"type": "definition_list", "items": [
        {"type": "definition_term", "children": [{"type": "text", "value": "t"}]},
        {"type": "definition_description", "children": figure}]}
    for blocks in ([quoted], [described]):
        document = {"type": "document", "srcByteLength": 0, "children": blocks}
        written = tovel.render_ast_json(json.dumps(document))
        assert tovel.parse(written, positions=False)["children"] == blocks, written


def _in_paragraph(node):
    return {"type": "document", "srcByteLength": 0, "children": [{"type": "paragraph",
            "children": [{"type": "text", "value": "x "}, node]}]}


@pytest.mark.parametrize("node, refused", [
    # A blank line between the brackets or quotes ends the paragraph and the image or link.
    ({"type": "image", "src": "i", "alt": "a\n\nb"}, "image: a blank line inside an alt text"),
    ({"type": "image", "src": "i", "alt": "\n \t\nb{{ c }}"}, "image: a blank line inside an alt"),
    ({"type": "image", "src": "i", "alt": "a", "title": "t\n\nu"},
     "image: a blank line inside a title"),
    ({"type": "link", "href": "u", "title": "t\n  \nu",
      "children": [{"type": "text", "value": "x"}]}, "link: a blank line inside a title"),
    # An attribute block stands on one line.
    ({"type": "span", "attrs": {"keyValues": {"title": "t\nu"}, "order": ["title"]},
      "children": [{"type": "text", "value": "x"}]}, "attrs: an attribute value cannot span"),
    ({"type": "span", "attrs": {"classes": ["a\rb"]}, "children": [{"type": "text", "value": "x"}]},
     "attrs: an attribute value cannot span"),
])
def test_line_breaks_that_would_end_an_image_link_or_attribute_block_are_refused(node, refused):
    # These were once written, and read back as text: the node was lost.
    with pytest.raises(ValueError, match="^the Tovel renderer cannot spell " + refused):
        tovel.render_ast_json(json.dumps(_in_paragraph(node)))


@pytest.mark.parametrize("node", [
    {"type": "image", "src": "i", "alt": "a\nb\n"},
    {"type": "image", "src": "i", "alt": "\nb", "title": "t\nu\n"},
    {"type": "link", "href": "u", "title": "t\nu", "children": [{"type": "text", "value": "x"}]},
])
def test_single_line_breaks_in_alt_texts_and_titles_read_back(node):
    document = _in_paragraph(node)
    written = tovel.render_ast_json(json.dumps(document))
    assert reads_back_to(written, document), written


@pytest.mark.parametrize("source", [
    "D<!e\\\nx>\n-\n",  # a raw inline whose content ends a line with a backslash
    "a `c\\\nd` b\n-\n",  # a code span's
])
def test_a_verbatim_backslash_at_a_line_end_in_a_heading_is_no_hard_break(source):
    # Once refused as a hard break, which a heading cannot hold.
    written = tovel.from_markdown(source)["value"]
    assert tovel.parse(written, positions=False)["children"][0]["type"] == "heading", written
