"""Imported text that spells an include directive: from_html and from_markdown write it so that
it reads back as the same text and render_with_includes expands nothing, wherever the expansion
looks for directives; a Tovel document's own directives stay as they are."""
import json

import pytest

import tovel

INCLUDED = "INCLUDED-TEXT"


@pytest.fixture()
def root(tmp_path):
    """An include root that every directive of the table would read a file from."""
    (tmp_path / "a.tv").write_text(INCLUDED + "\n")
    # The file "{{ #s }}" names once its "#" is written escaped: the backslash is the target.
    (tmp_path / "\\").write_text(INCLUDED + "\n")
    return tmp_path


def text_content(node, out):
    """The text and escaped text values of a parsed tree, in document order."""
    if isinstance(node, dict):
        if node.get("type") in ("text", "escaped_text"):
            out.append(node["value"])
        for key, value in node.items():
            if key != "pos":
                text_content(value, out)
    elif isinstance(node, list):
        for value in node:
            text_content(value, out)
    return out


def assert_inert(value, root, text):
    expanded = tovel.render_with_includes(value, str(root))
    assert INCLUDED not in expanded["output"]
    assert (expanded["dependencies"], expanded["warnings"]) == ([], [])
    assert "".join(text_content(json.loads(tovel.parse_json(value)), [])) == text


D = "{{ a.tv }}"
FOOTNOTE_HTML = (
    '<p>x<a id="r" href="#n" role="doc-noteref"><sup>1</sup></a></p>'
    f'<section role="doc-endnotes"><ol><li id="n"><p>{D}<a href="#r" role="doc-backlink">b</a>'
    "</p></li></ol></section>"
)

# (shape, HTML, Markdown, the text both read back as); None where the format has no spelling
# of the shape.
SHAPES = [
    ("paragraph text", f"<p>see {D} here</p>", f"see {D} here", f"see {D} here"),
    ("a paragraph of the directive alone", f"<p>{D}</p>", D, D),
    ("written escaped in the source", "<p>&#123;&#123; a.tv &#125;&#125;</p>", "\\{{ a.tv }}", D),
    ("table cell", f"<table><tr><th>h</th></tr><tr><td>{D}</td></tr></table>",
     f"| h |\n|---|\n| {D} |", "h" + D),
    ("emphasis", f"<p><em>{D}</em></p>", f"*{D}*", D),
    ("span", f'<p><span class="c">x {D}</span></p>', f"<span>x {D}</span>", f"x {D}"),
    ("link text", f'<p><a href="/u">{D}</a></p>', f"[{D}](/u)", D),
    ("reference link text", None, f"[{D}][r] and [{D}][]\n\n[r]: /u\n[{D}]: /v",
     f"{D} and {D}"),
    ("heading", f"<h2>{D}</h2>", f"## {D}", D),
    ("list item", f"<ul><li>{D}</li></ul>", f"- {D}", D),
    ("block quote", f"<blockquote><p>{D}</p></blockquote>", f"> {D}", D),
    ("footnote", FOOTNOTE_HTML, f"x[^1]\n\n[^1]: {D}", "x" + D),
    ("figure caption", f'<figure><img src="i.png" alt="i"><figcaption>{D}</figcaption></figure>',
     None, D),
    ("caption carried by a comment", None, f"| h |\n|---|\n| b |\n\n<!-- tovel: ^ {D} -->\nb",
     "hb" + D),
    ("a section and options", "<p>{{ a.tv#s @lines:1-1 }}</p>", "{{ a.tv#s @lines:1-1 }}",
     "{{ a.tv#s @lines:1-1 }}"),
    ("a quoted target", '<p>{{ "a.tv" }}</p>', '{{ "a.tv" }}', '{{ "a.tv" }}'),
    ("a target that escaping makes", "<p>{{ #s }}</p>", "{{ #s }}", "{{ #s }}"),
]


@pytest.mark.parametrize("importer", ["html", "markdown"])
@pytest.mark.parametrize("shape, html, markdown, text", SHAPES, ids=[row[0] for row in SHAPES])
def test_directive_text_reads_back_as_text(root, importer, shape, html, markdown, text):
    source = html if importer == "html" else markdown
    if source is None:
        pytest.skip(f"{importer} has no spelling of a {shape}")
    value = (tovel.from_html if importer == "html" else tovel.from_markdown)(source)["value"]
    assert "\\{{" in value
    assert_inert(value, root, text)


@pytest.mark.parametrize("text", ["a {{b}} c", "{{ a", "a }} {{ b", "{{}}", "{{ \u201cx }}"])
def test_braces_that_no_spelling_reads_as_a_directive_stay_as_written(text):
    assert tovel.from_html(f"<p>{text}</p>")["value"] == text + "\n"
    assert tovel.from_markdown(text)["value"] == text + "\n"


def test_code_keeps_its_braces(root):
    # The expansion never reads code, so its text is left as it was.
    code = "`{{ a.tv }}`\n\n```\n{{ a.tv }}\n```\n"
    assert tovel.from_markdown(code)["value"] == code
    assert tovel.from_html("<p><code>{{ a.tv }}</code></p><pre>{{ a.tv }}</pre>")["value"] == code
    assert_inert(code, root, "")


def test_a_markdown_abbreviation_title_stays_literal():
    value = tovel.from_markdown("*[HTML]: Hyper {{ a.tv }}\n\nThe HTML page.\n")["value"]
    assert value == "*[HTML]: Hyper {{ a.tv }}\n\nThe HTML page.\n"


def test_directives_of_tovel_source_stay_live(root):
    source = "see {{ a.tv }} here\n\n{{ a.tv }}\n"
    assert tovel.to_tovel(source) == source
    assert tovel.render_with_includes(source, str(root))["output"].count(INCLUDED) == 2


def test_a_comment_holding_definition_and_directive_lines_stays_a_comment(root):
    # A footnote definition line inside the comment would end it there and leave the directive
    # line after it as live text.
    value = tovel.from_html("<p>a<!--\n[^n]: x\n{{ a.tv }}\n--></p>")["value"]
    parsed = json.loads(tovel.parse_json(value))
    assert "footnotes" not in parsed
    assert parsed["children"][0]["children"][1]["content"] == "\n[^n]: x\n{{ a.tv }}\n"
    assert_inert(value, root, "a")


LIVE_AT_THE_LIMIT = ("Kept text that spells an include directive as it stands: at the deepest "
                     "nesting level a Tovel paragraph's text is read literally, so no escape keeps "
                     "the directive inert there, and an include expansion of the written source "
                     "reads it")


def deepest_paragraph(value):
    node = tovel.parse(value, positions=False)["children"][0]
    depth = 0
    while node["type"] == "block_quote":
        node, depth = node["children"][0], depth + 1
    return depth, node["children"]


@pytest.mark.parametrize("depth", [198, 199, 200])
@pytest.mark.parametrize("text", [f"x {D} y", f"x \\{D} y"])
def test_directive_text_at_the_nesting_limit_keeps_its_text_and_says_it_is_live(root, depth, text):
    # 199 quotes put the paragraph where the reader takes its text literally: there no escape is
    # read, so the text is written as it stands (its directive stays live, and the report says
    # so); one level less or more, it is parsed and escaped as anywhere else.
    markdown = ">" * depth + " " + text.replace("\\", "\\\\")
    result = tovel.from_markdown(markdown)
    value = result["value"]
    got_depth, inlines = deepest_paragraph(value)
    assert got_depth == depth
    assert "".join(text_content(inlines, [])) == text
    messages = [record["message"] for record in result["report"]["diagnostics"]]
    expanded = tovel.render_with_includes(value, str(root))
    if depth == 199:
        assert inlines == [{"type": "text", "value": text}]
        assert LIVE_AT_THE_LIMIT in messages
        assert INCLUDED in expanded["output"]
    else:
        assert LIVE_AT_THE_LIMIT not in messages
        assert INCLUDED not in expanded["output"]


@pytest.mark.parametrize("depth", [198, 199, 200])
def test_text_and_escaped_text_at_the_nesting_limit_read_back_as_written(depth):
    # The reader joins escaped and plain text at every level; at the limit it reads no escape,
    # so the writer spells the joined text as it stands there.
    inlines = [{"type": "text", "value": "a"}, {"type": "escaped_text", "value": "*"},
               {"type": "text", "value": "b *c* {{ d }}"}]
    block = {"type": "paragraph", "children": inlines}
    for _ in range(depth):
        block = {"type": "block_quote", "children": [block]}
    written = tovel.render_ast_json(json.dumps({"type": "document", "srcByteLength": 0,
                                                "children": [block]}))
    got_depth, back = deepest_paragraph(written)
    assert got_depth == depth
    assert "".join(text_content(back, [])) == "a*b *c* {{ d }}"
    assert all(node["type"] in ("text", "escaped_text") for node in back)
