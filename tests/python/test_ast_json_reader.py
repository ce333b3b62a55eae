"""render_ast_json: AST JSON text back to canonical Tovel source.

The reader's own rules are tested in C++ (tests/cpp/ast_json/reader_test.cc); these tests cover
what a Python caller sees: the ValueError texts, the argument rules and the round trip from
parse_json. They run once the module offers render_ast_json.
"""
import json

import pytest

import tovel
from fixture_cases import fixture_files, read_cases

pytestmark = pytest.mark.skipif(
    not hasattr(tovel, "render_ast_json"), reason="render_ast_json is not in this build"
)

WRITER_REFUSAL = "the Tovel renderer cannot spell "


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
            try:
                result = tovel.render_ast_json(text)
            except ValueError as error:
                # The writer may refuse a tree it cannot spell; the reader never refuses.
                assert str(error).startswith(WRITER_REFUSAL), (source, str(error))
                continue
            assert isinstance(result, str)
            assert result.endswith("\n")
