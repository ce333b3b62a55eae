"""List items whose later blocks are indented past the item's content column."""

import json

import pytest

import tovel


def stripped(node):
    """The node without positions, for comparing structure only."""
    if isinstance(node, dict):
        return {k: stripped(v) for k, v in node.items() if k != "pos"}
    if isinstance(node, list):
        return [stripped(v) for v in node]
    return node


def shape(node):
    """A node's type with the types of the blocks inside it, e.g. "block_quote(paragraph)"."""
    inner = [c for c in node.get("children", []) if c.get("type") != "text"]
    blocks = [c for c in inner if c.get("type") not in ("soft_break", "strong", "emphasis")]
    if node["type"] in ("paragraph", "heading") or not blocks:
        return node["type"]
    return f"{node['type']}({', '.join(shape(c) for c in blocks)})"


def first_item(tree):
    for node in tree["children"]:
        if node["type"] == "block_quote":
            node = node["children"][0]
        if node["type"] == "list":
            return node["items"][0]
    raise AssertionError("no list")


def item_children(source, positions):
    return first_item(tovel.parse(source, positions=positions))["children"]


def indented(lines, columns):
    return "\n".join(" " * columns + line if line else line for line in lines) + "\n"


# An item's first paragraph, a blank line, then a block whose lines are indented `extra`
# columns past the content column (the body, given at the content column).
AFTER_BLANK = [
    ("- ", 2, ["~~~", "code", "~~~"], ["paragraph", "code_block"]),
    ("- ", 2, ["> q"], ["paragraph", "block_quote(paragraph)"]),
    ("- ", 1, ["# h"], ["paragraph", "heading"]),
    ("- ", 2, ["# h"], ["paragraph", "heading"]),
    ("- ", 3, ["# h"], ["paragraph", "heading"]),
    ("- ", 2, ["::: note", "x", ":::"], ["paragraph", "admonition(paragraph)"]),
    ("1. ", 2, ["# h"], ["paragraph", "heading"]),
    ("- ", 2, ["| a | b |", "|---|---|", "| 1 | 2 |"], ["paragraph", "table"]),
    ("- ", 2, ["---"], ["paragraph", "thematic_break"]),
    ("- ", 2, ["# h", "> q"], ["paragraph", "heading", "block_quote(paragraph)"]),
    # Code keeps its indentation relative to the fence.
    ("- ", 4, ["~~~", "  kept", "~~~"], ["paragraph", "code_block"]),
]


@pytest.mark.parametrize("positions", [True, False])
@pytest.mark.parametrize("marker, extra, lines, expected", AFTER_BLANK)
def test_indented_block_after_a_blank_line_is_that_block(marker, extra, lines, expected, positions):
    source = marker + "para\n\n" + indented(lines, len(marker) + extra)
    children = item_children(source, positions)
    assert [shape(c) for c in children] == expected
    # The same block written at the content column.
    flush = marker + "para\n\n" + indented(lines, len(marker))
    assert stripped(children) == stripped(item_children(flush, positions))


@pytest.mark.parametrize(
    "source, expected",
    [
        # A tab, several blank lines, or a quote around the list change nothing.
        ("- a\n\n\t# h\n", ["paragraph", "heading"]),
        ("- a\n\n\n    # h\n", ["paragraph", "heading"]),
        ("> - a\n>\n>     # h\n", ["paragraph", "heading"]),
        # Lazy lines after the block continue what the block leaves open.
        ("- a\n\n    > q\n lazy\n", ["paragraph", "block_quote(paragraph)"]),
        ("- a\n\n    ~~~\n    x\n lazy\n", ["paragraph", "code_block"]),
        # Indented text right after paragraph text is paragraph text, fence lines included.
        ("- a\n\n    b\n    ~~~\n    x\n    ~~~\n", ["paragraph", "paragraph"]),
    ],
)
def test_item_body_edges(source, expected):
    for positions in (True, False):
        assert [shape(c) for c in item_children(source, positions)] == expected


def test_nested_item_body_after_a_blank_line():
    nested = item_children("- a\n\n  - b\n\n      # h\n", False)[1]
    assert [shape(c) for c in nested["items"][0]["children"]] == ["paragraph", "heading"]


@pytest.mark.parametrize(
    "source, code",
    [
        ("- para\n\n    ~~~\n    code\n    ~~~\n", "code\n"),
        ("- a\n\n      ~~~\n        kept\n      ~~~\n", "  kept\n"),
        ("- a\n\n    ~~~\n    x\n lazy\n", "x\nlazy\n"),
        # A fence the item opened keeps its lines as they are.
        ("- a\n  ~~~\n  x\n\n      # not\n  ~~~\n", "x\n\n    # not\n"),
    ],
)
def test_code_content(source, code):
    blocks = [c for c in item_children(source, False) if c["type"] == "code_block"]
    assert [b["content"] for b in blocks] == [code]


def field_values(node, kind, field):
    """The `field` of every node of type `kind` in a parsed tree, in document order."""
    if isinstance(node, dict):
        own = [node[field]] if node.get("type") == kind else []
        return own + [c for v in node.values() for c in field_values(v, kind, field)]
    if isinstance(node, list):
        return [c for v in node for c in field_values(v, kind, field)]
    return []


def code_contents(node):
    return field_values(node, "code_block", "content")


@pytest.mark.parametrize(
    "source, codes",
    [
        # A description's fence standing at the column of an item nested on the marker line:
        # the term line before it ended that item, so the closer is the description's, even
        # when a closer-shaped line follows at the same column.
        ("- - A\n  :: T\n  : ```\n    x\n    ```\n\n    ```\n", ["x\n", ""]),
        ("- - A\n  :: T\n  : ```\n    x\n    ```\nU\n    ```\n", ["x\n"]),
        ("ii. A\n    - B\n    :: T\n    : ```\n      x\n      ```\nU\n      ```\n", ["x\n"]),
        # A lazy line keeps the nested item open: its fence is still the nested item's.
        ("- - a\n  b\n    ```\n    x\n    ```\n", ["x\n"]),
        ("- - a\n    ```\n    x\n    ```\n\n    ```\n", ["x\n", ""]),
    ],
)
def test_fences_at_a_nested_items_column(source, codes):
    assert code_contents(tovel.parse(source, positions=False)) == codes


# The closer of a description's fence in an item, indented past the item's content column, is
# no opener: a fence line further down the item is not taken for its closer.
@pytest.mark.parametrize(
    "source, codes, after",
    [
        ("- :: T\n  : ```\n    ```\n  y\n  ```\n", [""], "paragraph"),
        ("- :: T\n  : ```\n    x\n    ```\n\n  y\n:: U\n: ```\n  ```\n", ["x\n", ""],
         "paragraph"),
        ("- :: T\n  : ~~~\n    ~~~\n\n  > > y\nz\n  ~~~\n", [""], "block_quote"),
    ],
)
def test_a_description_fence_closer_in_an_item_opens_nothing(source, codes, after):
    for positions in (True, False):
        document = tovel.parse(source, positions=positions)
        assert code_contents(document) == codes
        item = document["children"][0]["items"][0]["children"]
        assert [c["type"] for c in item] == ["definition_list", after]


# A nested item whose first line opens a fence, also on a description's line: the closer at
# that item's content column closes it, even with more fence lines further down.
@pytest.mark.parametrize(
    "source, codes",
    [
        ("- a\n  - ```\n    ```\n    ```\n    ```\n", ["", ""]),
        ("- a\n  - - ~~~\n      x\n      ~~~\n  ~~~\n  ~~~\n", ["x\n", ""]),
        ("- :: U\n  : - ```\n      ```\n    :: T\n    : ```\n      ```\n", ["", ""]),
        ("- [ ] A\n  :: U\n  : - A\n    - ```\n      ```\n    :: T\n    : ```\n      ```\n",
         ["", ""]),
    ],
)
def test_a_fence_on_a_nested_items_marker_line_closes_at_its_column(source, codes):
    for positions in (True, False):
        assert code_contents(tovel.parse(source, positions=positions)) == codes


def test_a_description_fence_after_a_nested_item_is_written_back():
    document = tovel.parse("- - A\n  :: T\n  : ```\n    x\n    ```\n\n  ```\n  y\n  ```\n",
                           positions=False)
    assert code_contents(document) == ["x\n", "y\n"]
    written = tovel.render_ast_json(json.dumps(document))
    assert tovel.parse(written, positions=False)["children"] == document["children"]


@pytest.mark.parametrize("marker, extra, lines, expected", AFTER_BLANK)
def test_item_body_parses_as_the_same_body_of_a_footnote(marker, extra, lines, expected):
    item = "- para\n\n" + indented(lines, 2 + extra)
    note = "[^1]\n\n[^1]: para\n\n" + indented(lines, 4 + extra)
    notes = [n for n in tovel.parse(note, positions=False)["children"] if n["type"] == "footnote"]
    assert stripped(item_children(item, False)) == stripped(notes[0]["children"])


def test_positions_point_at_the_indented_text():
    source = "- a\n\n    # h\n\n    ~~~\n    code\n    ~~~\n"
    heading, code = item_children(source, True)[1:]
    assert (heading["pos"]["startLine"], heading["pos"]["startColumn"]) == (3, 5)
    assert (code["pos"]["startLine"], code["pos"]["startColumn"]) == (5, 5)

    def text_of(pos):
        return source.encode()[pos["startOffset"] : pos["endOffset"]]

    assert text_of(heading["pos"]) == b"# h"
    assert text_of(heading["children"][0]["pos"]) == b"h"
    assert text_of(code["pos"]) == b"~~~\n    code\n    ~~~"


@pytest.mark.parametrize("source, last_line", [
    ("- >\n >\n", ">"),
    ("- >\n ```\n", None),  # an empty code span, with no blank before it
    (". >\n :: e\n", ":: e"),
    (" * >\n  >\n", ">"),
    ("- a\n  - b\n > q\n", "> q"),
])
@pytest.mark.parametrize("positions", [True, False])
def test_a_lazy_line_of_an_item_is_trimmed_like_any_paragraph_line(source, last_line, positions):
    # The item's body keeps a column of indentation in front of a lazy line so that it opens
    # no block there; the paragraph that takes it stores it trimmed.
    document = tovel.parse(source, positions=positions)
    paragraphs = []
    stack = [document]
    while stack:
        node = stack.pop()
        if isinstance(node, dict):
            if node.get("type") == "paragraph":
                paragraphs.append(node)
            stack.extend(v for v in node.values() if isinstance(v, (list, dict)))
        elif isinstance(node, list):
            stack.extend(node)
    texts = [c for p in paragraphs for c in p["children"] if c["type"] in ("text", "code")]
    assert not any(c["type"] == "text" and c["value"].startswith(" ") for c in texts)
    if last_line is not None:
        assert any(c["type"] == "text" and c["value"] == last_line for c in texts)


def nested_first_item(item):
    lists = [c for c in item["children"] if c["type"] == "list"]
    return lists[-1]["items"][0] if lists else None


# (source, outer item's blocks, nested item's blocks or None, the code block's content)
NESTED_FENCES = [
    ("- :: T\n\n  - Alpha\n    ```\n    ```\n", ["definition_list", "list"],
     ["paragraph", "code_block"], ""),
    ("- :: T\n  - Alpha\n    ```\n      code\n    ```\n", ["definition_list", "list"],
     ["paragraph", "code_block"], "  code\n"),
    ("- :: T\n  : D\n\n  1. Alpha\n     ~~~\n     code\n     ~~~\n", ["definition_list", "list"],
     ["paragraph", "code_block"], "code\n"),
    ("- :: T\n\n  - Alpha\n\n      ```\n      code\n      ```\n", ["definition_list", "list"],
     ["paragraph", "code_block"], "code\n"),
    ("- [^1]: x\n\n  - Alpha\n    ```\n    code\n    ```\n", ["list"],
     ["paragraph", "code_block"], "code\n"),
    ("- x\n\n  - Alpha\n\t```\n\tcode\n\t```\n", ["paragraph", "list"],
     ["paragraph", "code_block"], "code\n"),
    # Unchanged: no term, and a term item's own fence deeper than its content column.
    ("- x\n\n  - Alpha\n    ```\n    code\n    ```\n", ["paragraph", "list"],
     ["paragraph", "code_block"], "code\n"),
    ("- :: T\n    ```\n      code\n    ```\n", ["definition_list", "code_block"], None,
     "  code\n"),
]


@pytest.mark.parametrize("source, outer, nested, code", NESTED_FENCES)
@pytest.mark.parametrize("positions", [True, False])
def test_a_fence_in_a_nested_item_stays_in_it_whatever_opens_the_outer_item(
    source, outer, nested, code, positions
):
    item = first_item(tovel.parse(source, positions=positions))
    assert [shape(c) for c in item["children"]] == outer
    inner = nested_first_item(item)
    owner = item if inner is None else inner
    if nested is not None:
        assert [shape(c) for c in inner["children"]] == nested
    assert owner["children"][-1]["content"] == code


def span_values(node):
    return field_values(node, "code", "value")


@pytest.mark.parametrize("line", ["---", "***", "# h", "> q", "- x", ". x", "1. x", "| a |"])
@pytest.mark.parametrize("markers", ["- - ", "1. - ", "- 1. - "])
def test_a_span_opened_on_a_nested_items_marker_line_keeps_its_lazy_lines(markers, line):
    # A code span the marker line opens runs on through a lazy line whatever that line begins
    # with, and the line loses its indentation, as in an item of one level.
    single = tovel.parse("- `x\n " + line + "\ny`\n", positions=False)
    nested = tovel.parse(markers + "`x\n " + line + "\ny`\n", positions=False)
    assert span_values(single) == span_values(nested) == ["x\n" + line + "\ny"]
