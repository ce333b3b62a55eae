"""The smart-quotes extension (English glyphs as the registry builds it) and the semantic-span
extension, each with and without the extension."""
import pytest

import tovel


def test_smart_quotes_set_english_glyphs_and_keep_apostrophes():
    source = "\"Hi\" 'it' don't 'x'! [a 'b' *c 'd'*]{.s}"
    expected = (
        "<p>\u201cHi\u201d \u2018it\u2019 don\u2019t \u2018x\u2019! "
        '<span class="s">a \u2018b\u2019 <strong>c \u2018d\u2019</strong></span></p>'
    )
    assert tovel.to_html(source, extensions=["smart-quotes"]) == expected


def test_smart_quotes_reach_notes():
    out = tovel.to_html("A^['in'] b[^1]\n\n[^1]: \"n\"", extensions=["smart_quotes"])
    assert "\u2018in\u2019" in out and "\u201cn\u201d" in out


@pytest.mark.parametrize("name", ["smart-quotes", "semantic-span"])
def test_no_options(name):
    with pytest.raises(ValueError, match=f'^extension "{name}" takes no options$'):
        tovel.to_html("x", extensions=[name], extension_options={name: {"locale": "de"}})


@pytest.mark.parametrize(
    "source, plain, extended",
    [
        ('[x]{dfn=""}', '<span dfn="">x</span>', "<dfn>x</dfn>"),
        ('[x]{var="" samp=""}', '<span var="" samp="">x</span>', "<var><samp>x</samp></var>"),
        ('[x]{cite="" #i .c}', '<span cite="" id="i" class="c">x</span>', '<cite id="i" class="c">x</cite>'),
        ('[x]{dfn="term" kbd=""}', '<kbd dfn="term">x</kbd>', '<dfn title="term"><kbd>x</kbd></dfn>'),
        # Built-in names work without the extension; names compare exactly.
        ('[x]{kbd=""}', "<kbd>x</kbd>", "<kbd>x</kbd>"),
        ('[x]{Dfn=""}', '<span Dfn="">x</span>', '<span Dfn="">x</span>'),
        ("[x]{.dfn}", '<span class="dfn">x</span>', '<span class="dfn">x</span>'),
        # Inline extension nodes named like an element become it once some extension lists names.
        (":dfn[x]", '<span class="ext-dfn">x</span>', "<dfn>x</dfn>"),
    ],
)
def test_semantic_spans(source, plain, extended):
    assert tovel.to_html(source) == f"<p>{plain}</p>"
    assert tovel.to_html(source, extensions=["semantic-span"]) == f"<p>{extended}</p>"
