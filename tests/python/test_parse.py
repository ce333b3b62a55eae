import itertools
import json
import os
import subprocess
import sys
import threading

import pytest

import tovel

ENGINE_FLAGS = ("lowercase_heading_ids", "positions", "sections", "source_lines")
ENGINE_TEXTS = ("mention_url", "tag_url", "profile_base_host")


def compact(data):
    return json.dumps(data, ensure_ascii=False, separators=(",", ":"))


def body(source, **options):
    return tovel.parse(source, positions=False, **options)["children"]


def walk(node):
    """Every dict below (and including) a node, in document order."""
    if isinstance(node, dict):
        yield node
        for value in node.values():
            yield from walk(value)
    elif isinstance(node, list):
        for item in node:
            yield from walk(item)


def of_type(node, kind):
    return [n for n in walk(node) if n.get("type") == kind]


def stripped(node):
    """The node without positions, for comparing structure only."""
    if isinstance(node, dict):
        return {k: stripped(v) for k, v in node.items() if k != "pos"}
    if isinstance(node, list):
        return [stripped(v) for v in node]
    return node


# ---------------------------------------------------------------------------------------------
# The two functions agree.

SOURCES = [
    "",
    "# Title\n\nSome text with a [link](https://example.com) and `code`.\n",
    "\ufeffCaf\u00e9 \u65e5\u672c\r\nsecond line\r\n\r\n[^n]: a note\r\n",
    "Text[^n] [x][a]\n\n[^n]: Note [y][a]\n\n[a]: /u \"T\"\n*[HTML]: Hyper\n\nHTML\n",
    "---\ntitle: Doc\n---\n# A\n\n{#f}\n![a](i.png)\n^ Figure # A cat\n\nSee </#f>.\n",
    "no final line feed",
]


@pytest.mark.parametrize("source", SOURCES)
def test_parse_is_loads_of_parse_json(source):
    for flags in itertools.product((None, False, True), repeat=2):
        options = dict(zip(("lowercase_heading_ids", "positions"), flags))
        text = tovel.parse_json(source, **options)
        data = tovel.parse(source, **options)
        assert data == json.loads(text)
        assert compact(data) == text
    options = dict(sections=False, source_lines=True, mention_url="/u/{user}", tag_url="/t/{name}",
                   profile_base_host="example.com")
    assert tovel.parse(source, **options) == json.loads(tovel.parse_json(source, **options))


def test_positions_are_on_unless_switched_off():
    source = "# A\n\ntext\n"
    on = tovel.parse_json(source)
    assert tovel.parse_json(source, positions=None) == on
    assert tovel.parse_json(source, positions=True) == on
    assert '"pos"' in on
    off = tovel.parse_json(source, positions=False)
    assert '"pos"' not in off
    assert stripped(json.loads(on)) == json.loads(off)


@pytest.mark.parametrize(
    "source",
    [
        "::: note\n```\na\n\n",
        "::: note\n```\na\n\n\n",
        "::: a\n::: b\n```\na\n\n",
        "::: note\r\n```\r\na\r\n\r\n",
        "::: note\n```\na",
        "::: note\nx\n\n",
    ],
)
def test_unclosed_container_bodies_do_not_depend_on_positions(source):
    assert tovel.parse(source, positions=False) == stripped(tovel.parse(source, positions=True))


# A "+" line attaches the flush block after it to the quote above; in a nested body "flush" is
# the body's own column, which the positioned parse must not read as an indentation.
@pytest.mark.parametrize(
    "source",
    [
        "- > x\n  +\n  y",
        "> >\n> +\n> y",
        "> - > x\n>   +\n>   y",
        "- a\n\n  > x\n  > +\n  y",
        "::: note\n> x\n+\ny\n:::",
    ],
)
def test_attachments_in_nested_bodies_do_not_depend_on_positions(source):
    assert tovel.parse(source, positions=False) == stripped(tovel.parse(source, positions=True))


def test_a_plus_line_in_an_item_attaches_to_the_quote_as_at_the_top_level():
    [top_quote] = body("> x\n+\ny")
    [item_list] = body("- > x\n  +\n  y")
    [item_quote] = item_list["items"][0]["children"]
    assert item_quote == top_quote
    assert [b["type"] for b in item_quote["children"]] == ["paragraph", "paragraph"]


def test_empty_source_is_an_empty_document():
    assert tovel.parse("") == {"type": "document", "children": [], "srcByteLength": 0}


def test_source_length_counts_the_bytes_passed_in():
    assert tovel.parse("a\r\nb\r\n")["srcByteLength"] == 6
    assert tovel.parse("\ufeff\u00e9\n")["srcByteLength"] == 6


# ---------------------------------------------------------------------------------------------
# Arguments.


class Text(str):
    pass


@pytest.mark.parametrize("function", [tovel.parse, tovel.parse_json])
def test_signature_and_doc(function):
    name = function.__name__
    assert function.__text_signature__ == (
        "(source, *, lowercase_heading_ids=None, positions=None, sections=None, "
        "source_lines=None, mention_url=None, tag_url=None, profile_base_host=None)"
    )
    summary = {
        "parse": "Parse Tovel source and return its AST as Python data (dicts and lists).",
        "parse_json": "Parse Tovel source and return its AST as a JSON string.",
    }[name]
    assert function.__doc__.startswith(summary)


@pytest.mark.parametrize("function", [tovel.parse, tovel.parse_json])
def test_argument_errors(function):
    cases = [
        ((1,), {}, r"^argument 'source': 'int' object cannot be converted to 'str'$"),
        ((b"x",), {}, r"^argument 'source': 'bytes' object"),
        (("x",), {"positions": 1}, r"^argument 'positions': 'int' object"),
        (("x",), {"sections": "yes"}, r"^argument 'sections': 'str' object"),
        (("x",), {"lowercase_heading_ids": 0}, r"^argument 'lowercase_heading_ids': "),
        (("x",), {"source_lines": 1.0}, r"^argument 'source_lines': 'float' object"),
        (("x",), {"mention_url": b"/u"}, r"^argument 'mention_url': 'bytes' object"),
        (("x",), {"tag_url": 3}, r"^argument 'tag_url': 'int' object"),
        (("x",), {"profile_base_host": True}, r"^argument 'profile_base_host': 'bool' object"),
        # The first failing argument in signature order is the one reported.
        ((1,), {"positions": 1}, r"^argument 'source'"),
        (("x",), {"tag_url": 3, "positions": 1}, r"^argument 'positions'"),
        ((), {}, r"source"),
        (("x", True), {}, r"positional"),
        (("x",), {"source": "y"}, r"source"),
        (("x",), {"profile": "full"}, r"profile"),
        (("x",), {"extensions": []}, r"extensions"),
    ]
    for args, kwargs, message in cases:
        with pytest.raises(TypeError, match=message):
            function(*args, **kwargs)


def test_accepted_argument_forms():
    expected = tovel.parse_json("# A")
    assert tovel.parse_json(Text("# A")) == expected
    assert tovel.parse_json(source="# A") == expected
    none_options = {name: None for name in ENGINE_FLAGS + ENGINE_TEXTS}
    assert tovel.parse_json("# A", **none_options) == expected


def test_unencodable_source_raises_the_interpreters_error():
    with pytest.raises(UnicodeEncodeError):
        tovel.parse_json("\ud800")


def test_parse_uses_the_json_modules_loads(monkeypatch):
    seen = []

    def loads(text):
        seen.append(text)
        return "replaced"

    monkeypatch.setattr(json, "loads", loads)
    assert tovel.parse("# A", positions=False) == "replaced"
    assert seen == [tovel.parse_json("# A", positions=False)]

    def failing(text):
        raise RuntimeError("from loads")

    monkeypatch.setattr(json, "loads", failing)
    with pytest.raises(RuntimeError, match="from loads"):
        tovel.parse("x")


# ---------------------------------------------------------------------------------------------
# Positions count code points of the text as passed in.


def code_points_at(source, pos):
    return source[pos["startOffset"] : pos["endOffset"]]


@pytest.mark.parametrize(
    "source",
    [
        "\ufeffCaf\u00e9 \U0001f600 x\r\nnext\r\n\r\n# Hd \u00fc\r\n",
        "a\rb\r\rc\u00e9\r",
        "\u65e5\u672c\n\n[^n]\n\n[^n]: \u00fc\u00fc note\n",
    ],
)
def test_text_positions_slice_the_source(source):
    document = tovel.parse(source)
    texts = [n for n in walk(document) if n.get("type") == "text" and "pos" in n]
    assert texts
    for node in texts:
        assert code_points_at(source, node["pos"]) == node["value"], node


def test_positions_after_a_byte_order_mark_and_cr_lf():
    source = "\ufeff\u00e9\r\n[^n]\r\n\r\n[^n]: \u00fc\r\n\r\n[a]: /u\r\n"
    document = tovel.parse(source)
    paragraph = document["children"][0]
    # Line 1 begins after the mark: column 2, offset 1.
    assert paragraph["pos"] == {"startLine": 1, "endLine": 2, "startColumn": 2, "endColumn": 5,
                                "startOffset": 1, "endOffset": 8}
    note = of_type(document, "footnote")[0]
    assert note["pos"] == {"startLine": 4, "endLine": 4, "startColumn": 1, "endColumn": 8,
                           "startOffset": 12, "endOffset": 19}
    definition = of_type(document, "link_reference_definition")[0]
    assert definition["pos"] == {"startLine": 6, "endLine": 6, "startColumn": 1, "endColumn": 8,
                                 "startOffset": 23, "endOffset": 30}
    assert code_points_at(source, definition["pos"]) == "[a]: /u"


# ---------------------------------------------------------------------------------------------
# Pass order effects.


def test_footnote_definitions_are_cut_out_of_the_body():
    document = tovel.parse(
        "Text[^n] and[^e].\n\n[^n]: The *note*.\n\n    More of it.\n\n[^e]: {empty}  \n\nAfter.\n",
        positions=False,
    )
    kinds = [block["type"] for block in document["children"]]
    assert kinds == ["paragraph", "paragraph", "footnote", "footnote"]
    assert document["children"][1]["children"] == [{"type": "text", "value": "After."}]
    notes = {note["label"]: note["children"] for note in of_type(document, "footnote")}
    assert notes["e"] == []
    assert [block["type"] for block in notes["n"]] == ["paragraph", "paragraph"]


def test_link_definitions_resolve_references_and_follow_the_body():
    document = tovel.parse(
        "[one][b] [two][a  b] [three][A b] ![pic][a b]\n\n"
        "[a b]: /first \"T\" {.c}\n"
        "[b]: /b\n\n"
        "[a b]: /later\n",
        positions=False,
    )
    links = of_type(document, "link")
    assert [(link["href"], link.get("title")) for link in links] == [
        ("/b", None), ("/later", None), ("", None)]
    assert links[2]["ref"] == "A b"
    image = of_type(document, "image")[0]
    assert image["src"] == "/later"
    definitions = of_type(document, "link_reference_definition")
    # One block per key, after the last body block, ordered by source line.
    assert document["children"][-len(definitions):] == definitions
    assert [(d["label"], d["href"]) for d in definitions] == [("b", "/b"), ("a b", "/later")]


def test_definition_attributes_merge_under_the_links_own():
    links = of_type(body("[x][d]{#own .mine}\n\n[d]: /u {#def .base}\n"), "link")
    assert links[0]["href"] == "/u"
    assert links[0]["attrs"]["id"] == "own"
    assert links[0]["attrs"]["classes"] == ["base", "mine"]


def test_body_definition_wins_over_one_inside_a_footnote():
    document = tovel.parse(
        "[x][k][^n]\n\n[^n]: note [y][k]\n\n    [k]: /from-note\n    [only]: /note-only\n\n"
        "[k]: /from-body\n\n[z][only]\n",
        positions=False,
    )
    hrefs = [link["href"] for link in of_type(document, "link")]
    assert "/from-body" in hrefs and "/from-note" not in hrefs
    assert "/note-only" in hrefs


@pytest.mark.parametrize("source", [
    # A label defined in two notes' bodies keeps the earlier body; its place goes with it,
    # whichever note's body is searched first.
    "[^']: [^1]: v\n[^a]: [^1]: w\n",
    "[^a]: [^1]: v\n[^']: [^1]: w\n",
    "- x\n  [^']: [^1]: v\n  [^a]: [^1]: w\n",
])
def test_a_note_defined_in_two_bodies_takes_the_place_of_the_kept_one(source):
    notes = {note["label"]: note for note in of_type(tovel.parse(source), "footnote")}
    kept = notes["1"]
    assert kept["children"][0]["children"][0]["value"] == "v"
    pos, text_pos = kept["pos"], kept["children"][0]["children"][0]["pos"]
    assert pos["startLine"] == pos["endLine"] == text_pos["startLine"]
    assert pos["startOffset"] < text_pos["startOffset"] < pos["endOffset"]
    for warning in tovel.lint(source):
        assert warning["start"] <= warning["end"], warning


@pytest.mark.parametrize("source, content", [
    ("[^n]: ```\n  [f]: /u\n  ```\n", "[f]: /u\n"),
    ("[^n]:  ```py\n  [g]: /u \"t\"\n  code\n  ```\nPara\n", '[g]: /u "t"\ncode\n'),
    ("[^n]: ~~~\n  a\n[f]: /u\n", "a\n[f]: /u\n"),  # unclosed: the lazy line is code too
    ("> [^n]: ```\n>   [f]: /u\n>   ```\n", "[f]: /u\n"),
    ("- [^n]: ```\n    [f]: /u\n    ```\n", "[f]: /u\n"),
    ("- [^n]: ```\n    [f]: /u\n", "[f]: /u\n"),  # unclosed behind an item marker
])
def test_a_fence_on_the_footnote_line_keeps_its_lines(source, content):
    # The code opened on the definition line is the note's first block: a definition
    # written inside it is code, neither lifted out nor replaced by a marker.
    document = tovel.parse(source, positions=False)
    note = of_type(document, "footnote")[0]
    assert note["children"][0]["content"] == content
    assert not of_type(document, "link_reference_definition")


def test_a_fence_on_the_footnote_line_closes_where_written():
    # Its closer ends it, so a definition after it is lifted and a margin paragraph after
    # the note's blank line is the document's.
    document = tovel.parse("[^n]: ```\n  code\n  ```\n  [f]: /u\n\nPara\n", positions=False)
    assert [block["type"] for block in document["children"]] == [
        "paragraph", "link_reference_definition", "footnote"]
    assert of_type(document, "footnote")[0]["children"][0]["content"] == "code\n"


@pytest.mark.parametrize("definition", [
    "[a]: /" + "u" * 4999 + ' "' + "t" * 5000 + '"',  # destination and title, 10,000 bytes
    "[a]: /u {key=" + "v" * 9990 + "}",  # the attribute text counts as well
])
def test_reference_copies_of_one_definition_share_one_budget_per_parse(definition):
    # References copy what their definition holds; the copies of one parse may add up to the
    # larger of 1,000,000 bytes and 8 times the source. Links and images draw on one budget,
    # and the references it no longer covers stay unresolved.
    document = tovel.parse(definition + "\n\n" + "[x][a] ![i][a] " * 60, positions=False)
    links, images = of_type(document, "link"), of_type(document, "image")
    assert [bool(link["href"]) for link in links] == [True] * 50 + [False] * 10
    assert [bool(image["src"]) for image in images] == [True] * 50 + [False] * 10
    assert links[-1]["ref"] == "a" and "title" not in links[-1] and "attrs" not in links[-1]
    # The budget grows with the source: 8 times its length.
    padded = tovel.parse(definition + "\n\n" + "[x][a] " * 120 + "\n\n" + "y" * 150_000)
    assert all(link["href"] for link in of_type(padded, "link"))


def test_collapsed_references_to_a_long_heading_id_share_the_reference_budget():
    # A short title with a long id: every reference would copy the id into its destination.
    source = "{#" + "i" * 9999 + "}\n# T\n\n" + "[T][] " * 120
    links = of_type(tovel.parse(source, positions=False), "link")
    assert [link["href"] for link in links] == ["#" + "i" * 9999] * 100 + [""] * 20
    assert tovel.to_html(source).count("[T][]") == 20


def test_collapsed_references_name_headings():
    blocks = body("# Getting started\n\n[Getting started][] [Getting started][Getting started]\n"
                  "[`Getting started`][] [Nowhere][]\n")
    links = of_type(blocks, "link")
    assert links[0]["href"] == "#Getting-started"
    assert "title" not in links[0]
    assert links[1]["href"] == ""
    assert links[2]["href"] == "#Getting-started"
    assert links[2]["ref"] == "Getting started"
    assert links[3]["href"] == ""


def test_abbreviations_use_the_last_top_level_definition():
    document = tovel.parse(
        "*[HTML]: First\n*[HTML]: Markup\n\nHTML and XHTML.[^n]\n\n[^n]: HTML here\n",
        positions=False,
    )
    abbreviations = of_type(document["children"], "abbreviation")
    assert [(a["abbr"], a["expansion"]) for a in abbreviations] == [("HTML", "Markup")]
    note = of_type(document, "footnote")[0]
    assert of_type(note, "abbreviation") == []


@pytest.mark.parametrize("function", [tovel.parse_json, tovel.parse])
def test_abbreviation_expansions_repeated_past_the_output_budget_are_refused(function):
    # Every use spells its expansion; the uses may repeat at most the larger of 1,000,000
    # bytes and 8 times the source.
    def source(uses):
        return "*[AB]: " + "e" * 1000 + "\n\n" + "AB " * uses

    assert len(source(1000)) * 8 < 1_000_000
    document = function(source(1000))  # exactly 1,000,000 bytes of expansions
    text = document if isinstance(document, str) else json.dumps(document)
    assert text.count("e" * 1000) == 1 + 1000
    with pytest.raises(ValueError) as refused:
        function(source(1001))
    assert str(refused.value) == (
        "the abbreviations repeat 1001000 bytes of expansion text, more than the output budget"
        " of 1000000 bytes (the larger of 1000000 and 8 times the source's length)")
    # A longer source buys a larger budget: 8 times its length.
    padded = source(1001) + "\n\n" + "x" * 130_000
    assert len(padded) * 8 > 1_001_000
    assert function(padded)


@pytest.mark.parametrize("call", [
    "tovel.to_html(source)",
    "tovel.to_html(source, profile='comment')",
    "tovel.to_plain_text(source)",
])
def test_a_long_expansion_used_many_times_keeps_memory_near_the_texts_size(call):
    # Every use held its own copy of the expansion: 400 MB for this 80 KB text.
    script = (
        "import resource, tovel\n"
        "source = '*[AB]: ' + 'e' * 20_000 + '\\n\\n' + 'AB ' * 20_000\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        f"{call}\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    grown_kib = int(subprocess.run([sys.executable, "-c", script], env=env, check=True,
                                   capture_output=True, text=True).stdout)
    assert grown_kib < 50 * 1024


def test_captions_are_numbered_per_label_and_cross_referenced():
    blocks = body(
        "{#cat}\n![a](cat.png)\n^ Figure # A cat\n\n"
        "| a |\n|---|\n| 1 |\n^ Table # Numbers\n\n"
        "{#dog}\n![b](dog.png)\n^ Figure # A dog\n\n"
        "See </#dog>, </#cat> and </#missing>.\n"
    )
    numbers = [n["n"] for n in of_type(blocks, "caption_number")]
    assert numbers == [1, 1, 2]
    refs = of_type(blocks, "heading_ref")
    assert [(r["target"], r.get("href")) for r in refs] == [
        ("dog", "#dog"), ("cat", "#cat"), ("missing", None)]


def test_block_images_are_promoted():
    blocks = body("{.wide}\n![a](i.png)\n\nText ![b](j.png)\n")
    assert blocks[0] == {"type": "image", "src": "i.png", "alt": "a",
                         "attrs": {"classes": ["wide"], "order": [".class"]}}
    assert blocks[1]["type"] == "paragraph"


def test_heading_ids_are_unique_and_lowercased_on_request():
    source = "# Hello World\n\n# Hello World\n\n{#intro}\n# Intro\n\n# hello world\n"
    ids = [h["attrs"]["id"] for h in of_type(body(source), "heading")]
    assert ids == ["Hello-World", "Hello-World-2", "intro", "hello-world"]
    ids = [h["attrs"]["id"] for h in of_type(body(source, lowercase_heading_ids=True), "heading")]
    assert ids == ["hello-world", "hello-world-2", "intro", "hello-world-3"]


@pytest.mark.parametrize(
    "title, slug",
    [
        ("Hello World", "Hello-World"),
        ("  --Hello--  ", "Hello"),
        ("foo_bar", "foo-bar"),
        ("Q&A: a + b", "Q-A-a-b"),
        ("!!!", "s"),
        ("2024 Plans", "s-2024-Plans"),
        ("\u00bd cup", "s-\u00bd-cup"),
        ("\u00dcn\u00efcode", "\u00dcn\u00efcode"),
        ("\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e"),
        ("\u00bfQu\u00e9?", "\u00bfQu\u00e9"),
        ("A \u2192 B", "A-B"),
        ("a\u200bb", "ab"),
    ],
)
def test_heading_slugs(title, slug):
    heading = body(f"# {title}\n")[0]
    assert heading["attrs"]["id"] == slug


def test_heading_reference_inside_heading_text_keeps_its_target():
    blocks = body("# Intro\n\n## More on </#Intro>\n")
    assert of_type(blocks, "heading_ref")[0]["href"] == "#Intro"


def test_link_text_keeps_cross_references_and_mentions():
    link = of_type(body("# Intro\n\n[see </#Intro> @bob](/u)\n"), "link")[0]
    assert [n["type"] for n in link["children"]] == ["text", "heading_ref", "text", "mention"]
    assert link["children"][1]["href"] == "#Intro"


def test_heading_references_inside_admonitions_keep_no_href():
    blocks = body("# Intro\n\n::: note\n</#Intro>\n:::\n")
    assert blocks[1]["type"] == "admonition"
    assert "href" not in of_type(blocks[1], "heading_ref")[0]


# ---------------------------------------------------------------------------------------------
# Whole documents.


def test_whole_document_field_by_field():
    source = (
        "---\ntitle: Doc\n---\n"
        "# Intro\n"
        "\n"
        "A [link][home] and a note[^1].\n"
        "\n"
        "[home]: https://example.com \"Home\"\n"
        "[^1]: The note.\n"
    )
    document = tovel.parse(source)
    assert list(document) == ["type", "children", "srcByteLength"]
    assert document["srcByteLength"] == len(source.encode())
    frontmatter, heading, paragraph, definition, note = document["children"]
    assert frontmatter == {
        "type": "frontmatter", "format": "yaml", "content": "title: Doc",
        "pos": {"startLine": 1, "endLine": 3, "startColumn": 1, "endColumn": 4,
                "startOffset": 0, "endOffset": 18},
    }
    assert heading == {
        "type": "heading", "level": 1,
        "children": [{"type": "text", "value": "Intro",
                      "pos": {"startLine": 4, "endLine": 4, "startColumn": 3, "endColumn": 8,
                              "startOffset": 21, "endOffset": 26}}],
        "attrs": {"id": "Intro"},
        "pos": {"startLine": 4, "endLine": 4, "startColumn": 1, "endColumn": 8,
                "startOffset": 19, "endOffset": 26},
    }
    assert stripped(paragraph) == {
        "type": "paragraph",
        "children": [
            {"type": "text", "value": "A "},
            {"type": "link", "href": "https://example.com",
             "children": [{"type": "text", "value": "link"}],
             "title": "Home", "ref": "home", "rawRef": "[link][home]"},
            {"type": "text", "value": " and a note"},
            {"type": "footnote_ref", "label": "1", "number": 1},
            {"type": "text", "value": "."},
        ],
    }
    assert definition == {
        "type": "link_reference_definition", "label": "home", "href": "https://example.com",
        "title": "Home",
        "pos": {"startLine": 8, "endLine": 8, "startColumn": 1, "endColumn": 35,
                "startOffset": 60, "endOffset": 94},
    }
    assert code_points_at(source, definition["pos"]) == source.splitlines()[7]
    assert note["type"] == "footnote" and note["label"] == "1"
    assert stripped(note["children"]) == [
        {"type": "paragraph", "children": [{"type": "text", "value": "The note."}]}]
    assert code_points_at(source, note["pos"]) == "[^1]: The note."


def test_whole_document_with_crlf_and_unicode():
    source = "# \u00c9t\u00e9\r\n\r\nVoir </#\u00c9t\u00e9> \u2014 *[\u00e9t\u00e9][]*.\r\n"
    document = tovel.parse(source)
    heading, paragraph = document["children"]
    assert heading["attrs"] == {"id": "\u00c9t\u00e9"}
    assert heading["pos"]["endOffset"] == 5
    ref = of_type(paragraph, "heading_ref")[0]
    assert ref["href"] == "#\u00c9t\u00e9"
    assert code_points_at(source, ref["pos"]) == "</#\u00c9t\u00e9>"
    assert paragraph["pos"]["startLine"] == 3 and paragraph["pos"]["startOffset"] == 9


# ---------------------------------------------------------------------------------------------
# Deep nesting on a small stack.


def run_on_small_stack(work):
    outcome = {}

    def target():
        try:
            outcome["value"] = work()
        except BaseException as error:  # reported by the caller
            outcome["error"] = error

    old = threading.stack_size(512 * 1024)
    try:
        thread = threading.Thread(target=target)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


@pytest.mark.parametrize(
    "opener, kind",
    [("> ", "block_quote"), ("- ", "list")],
)
def test_ten_thousand_levels_parse_on_a_small_stack(opener, kind):
    source = opener * 10_000 + "deep\n"
    data = run_on_small_stack(lambda: tovel.parse(source))
    assert data["children"][0]["type"] == kind


@pytest.mark.parametrize(
    "source",
    [
        "[" * 10_000 + "x" + "](u)" * 10_000 + "\n",
        "[" * 10_000 + "x" + "][d]" * 10_000 + "\n\n[d]: /u\n",
        "[" * 10_000 + "x" + "]{.c}" * 10_000 + "\n",
        "^[" * 10_000 + "x" + "]" * 10_000 + "\n",
        "{*" * 10_000 + "x" + "*}" * 10_000 + "\n",
    ],
    ids=["links", "reference-links", "spans", "notes", "braced"],
)
def test_deep_inline_nesting_parses_on_a_small_stack(source):
    text = run_on_small_stack(lambda: tovel.parse_json(source))
    assert json.loads(text)["type"] == "document"


def test_links_after_a_link_holding_most_of_the_text_are_still_read():
    source = "[" + "a" * 1500 + " [b](u)](v) then [c](w) and [d]"
    link, then, second, rest = body(source)[0]["children"]
    assert (link["type"], link["children"][-1]["type"], then["value"]) == ("link", "link", " then ")
    assert (second["type"], second["href"], rest["value"]) == ("link", "w", " and [d]")


@pytest.mark.parametrize(
    "source",
    [
        # Every nested link level held bracket tables of nearly the whole text: ~5 KB per byte.
        "'[' * 40_000 + 'x' + '](u)' * 40_000",
        # Every nested substitution level held closer tables of nearly the whole text (a link
        # and a code span keep levels from borrowing the outer run's): ~4 KB per byte.
        "'{~a~>' * 10_000 + 'x [y](u) `c`' + '~}' * 10_000",
        "'{~a [y](u) ~>' * 5_000 + 'x `c`' + '~}' * 5_000",
        # Escapes among nested insertions and deletions: every level built closer tables and
        # opener runs of its own and kept them, with its search memo (~7 KB per byte).
        "''.join('{+{-' + ('\\\\' if k % 18 == 17 else '') for k in range(4_000))"
        " + 'x' + '-}+}' * 4_000",
        # A line of list markers nested to the cap, then a lazy line: the trial answers kept a
        # copy of every level's text (~430 bytes per byte).
        "'- ' * 200_000 + 'x\\nlazy\\n'",
    ],
    ids=["brackets", "substitutions", "substitutions-with-links", "escaped-insertions",
         "lazy-line-after-nested-markers"],
)
def test_constructs_nested_to_the_cap_keep_memory_near_the_texts_size(source):
    script = (
        "import resource, tovel\n"
        f"source = {source}\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "tovel.parse_json(source)\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    grown_kib = int(subprocess.run([sys.executable, "-c", script], env=env, check=True,
                                   capture_output=True, text=True).stdout)
    assert grown_kib < 100 * 1024


@pytest.mark.parametrize("wrap", ["{~a~>@~}", "{+@+}", "{*@*}", "*@*", "[@](u)"])
def test_constructs_after_one_holding_most_of_the_text_read_as_after_a_short_one(wrap):
    # A run whose nested run holds most of its text gives its tables back meanwhile and builds
    # them again for what follows.
    tail = " then {~b~>c~} {*d*} {=e=} [f](w) _g_ {+h+} `i` {-j [k](v)-}"
    inner = " [y](u) `c` {/z/}"
    short, long = (
        body(wrap.replace("@", pad + inner) + tail)[0]["children"] for pad in ("a", "a " * 1000)
    )
    assert len(short) == len(long) > 1
    assert [json.dumps(node, sort_keys=True) for node in short[1:]] == [
        json.dumps(node, sort_keys=True) for node in long[1:]
    ]


@pytest.mark.parametrize("source", ["::: |\nx %% a  b %%\n:::", "::: |\nx %%  %\n:::"])
def test_spaces_kept_by_a_line_block_never_reach_the_tree_as_nul(source):
    # A line block keeps runs of spaces as no-break spaces, inside comments as well.
    text = tovel.parse_json(source)
    assert "\\u0000" not in text
    assert "\\u00a0" in text or "\u00a0" in text


def block_shape(node):
    kids = node.get("children") or node.get("items") or []
    inner = [block_shape(k) for k in kids if k.get("type") not in
             ("text", "soft_break", "code", "emphasis", "strong")]
    return node["type"] + ("(" + ",".join(inner) + ")" if inner else "")


@pytest.mark.parametrize("source, blocks", [
    # Lines at the description's column that a paragraph takes though they are not plain
    # text, each followed by a lazy line: the description keeps one paragraph.
    (":: t\n: x\n" + " b\n  |a\n" * 3, ["definition_list(definition_term,"
                                       "definition_description(paragraph))"]),
    (":: t\n: x\n" + " b\n  <x\n  $y\n ^z\n  \\w\n +v\n" * 2,
     ["definition_list(definition_term,definition_description(paragraph))"]),
    # A line that ends the paragraph between them: the lazy line after it is the document's.
    (":: t\n: x\n b\n  |a\n  # h\n c\n",
     ["definition_list(definition_term,definition_description(paragraph,heading))", "paragraph"]),
    (":: t\n: x\n b\n  |a\n  |a|\n  |-|\n c\n",
     ["definition_list(definition_term,definition_description(paragraph,table))", "paragraph"]),
    (":: t\n: x\n b\n  |a\n  > q\n c\n",
     ["definition_list(definition_term,definition_description(paragraph,block_quote(paragraph)))"]),
    # The open paragraph inside a quote or an item of the description.
    (":: t\n: > x\n b\n  |a\n c\n",
     ["definition_list(definition_term,definition_description(block_quote(paragraph)))"]),
    (":: t\n: - x\n b\n  |a\n c\n",
     ["definition_list(definition_term,definition_description(list(list_item(paragraph))))"]),
    (":: t\n: x\n b\n  |a\n %% c\n d\n",
     ["definition_list(definition_term,definition_description(paragraph,comment,paragraph))"]),
    # Lazy lines that are not plain text, between lines of the description's column.
    (":: t\n: x\n" + " {b\n  b\n >x\n  c\n [x\n  e\n :x\n  f\n" * 2,
     ["definition_list(definition_term,definition_description(paragraph))"]),
    (":: t\n: x\n {b\n  b\n c}\n  d\n",
     ["definition_list(definition_term,definition_description(paragraph))"]),
    (":: t\n: x\n [x\n  b\n ]: /u\n  d\n",
     ["definition_list(definition_term,definition_description(paragraph))"]),
    (":: t\n: x\n ~~~\n  b\n ~~~\n  d\n",
     ["definition_list(definition_term,definition_description(paragraph))", "paragraph"]),
])
def test_lazy_lines_of_a_description_between_lines_its_paragraph_takes(source, blocks):
    assert [block_shape(b) for b in tovel.parse(source, positions=False)["children"]] == blocks
