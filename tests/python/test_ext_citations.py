"""Citations through the module: which brackets cite, numbering, and profiles.

Whole documents live in tests/fixtures/html/ext_citations.txt.
"""
import pytest

import tovel

DEFS = "\n\n[@a]: A.\n[@b]: B.\n[@a.]: A dot."


def html(source):
    return tovel.to_html(source + DEFS, extensions=["citations"])


@pytest.mark.parametrize(
    "source",
    ["[@a](x)", "[@a]{.c}", "[@a][ref]", "[\\@a]", "[@a;]", "[@a b]", "[x; @a]", "[]", "[a]"],
)
def test_brackets_that_are_no_citation_group(source):
    assert "data-cite-key" not in html(source)


@pytest.mark.parametrize(
    "source, anchors",
    [
        ("[@a; @b]", ['data-cite-key="a" href="#ref-a">1<', 'data-cite-key="b" href="#ref-b">2<']),
        # A key may end in "." or ":".
        ("[@a.]", ['data-cite-key="a." href="#ref-a.">1<']),
        ("[@a, ]", ['<a data-cite-key="a" href="#ref-a">1</a>]']),
        ("[@a,p.4]", ['data-locator-label="page" data-locator="4" href="#ref-a">1</a>, p.4]']),
        # The last qualifying key is the item's; what stands before it is the prefix.
        ("[see @a and @b]", ['</span> and <a data-cite-key="b" data-cite-prefix="see  and"']),
    ],
)
def test_groups_and_their_anchors(source, anchors):
    out = html(source)
    for anchor in anchors:
        assert anchor in out


def test_a_key_cited_again_keeps_its_number_and_notes_are_not_numbered():
    out = tovel.to_html(
        "[@b] [@a] [@b].[^1]\n\n[^1]: In a note [@a].\n\n[@a]: A.\n[@b]: B.",
        extensions=["citations"],
    )
    assert out.count('href="#ref-b">1</a>') == 2
    assert out.count('href="#ref-a">2</a>') == 1
    assert "In a note [@a]." in out
    assert out.index('<li id="ref-b">') < out.index('<li id="ref-a">')


def test_without_the_extension_brackets_stay_text():
    mention = '<span class="mention"><strong>@a</strong></span>'
    assert tovel.to_html("[@a]\n\n[@a]: A.") == f"<p>[{mention}]</p>\n<p>[{mention}]: A.</p>"


def test_profiles_and_safe_mode():
    source = "See [@k].\n\n[@k]: K <b>x</b>."
    assert tovel.to_html(source, extensions=["citations"], safe=True) == (
        '<p>See [<a data-cite-key="k" href="#ref-k">1</a>].</p>\n'
        '<ol class="references">\n  <li id="ref-k">K &lt;b&gt;x&lt;/b&gt;.</li>\n</ol>'
    )
    assert tovel.to_html(source, extensions=["citations"], profile="comment") == "<p>See [@k].</p>"
    # Under a profile that keeps citations the list they link to stays: its carrier is filled
    # only when the document is written.
    for profile in ("full", "article"):
        out = tovel.to_html(source, extensions=["citations"], profile=profile)
        assert 'href="#ref-k"' in out and '<li id="ref-k">' in out


def test_citations_take_no_options():
    with pytest.raises(ValueError, match='^extension "citations" takes no options$'):
        tovel.to_html("x", extensions=["citations"], extension_options={"citations": {"a": 1}})
