"""Double-bracket page links through the wikilinks extension, its options, and safety."""
import pytest

import tovel


def body(source, **kwargs):
    out = tovel.to_html(source, extensions=["wikilinks"], **kwargs)
    assert out.startswith("<p>") and out.endswith("</p>")
    return out[3:-4]


def link(href, page, text, extra=""):
    return f'<a href="{href}" class="wikilink" data-wikilink="{page}"{extra}>{text}</a>'


@pytest.mark.parametrize(
    "source, expected",
    [
        ("[[My Page]]", link("my-page", "My Page", "My Page")),
        ("[[ My Page | Read this ]]", link("my-page", "My Page", "Read this")),
        ("[[Page#Section Two]]", link("page#Section Two", "Page", "Page")),
        ("[[#intro]]", link("#intro", "", "#intro")),
        ("[[Page|]]", link("page", "Page", "")),
        ("[[Page|a]b]]", link("page", "Page", "a]b")),
        ("[[Caf\u00e9, d\u00e9j\u00e0 vu!]]", link("caf-dj-vu", *["Caf\u00e9, d\u00e9j\u00e0 vu!"] * 2)),
        ("[[a - b]]", link("a-b", "a - b", "a - b")),
        ("[[2024/notes_v2]]", link("2024/notes_v2", *["2024/notes_v2"] * 2)),
        ("[[]] [[ ]] [[a]b]] [[Page", "[[]] [[ ]] [[a]b]] [[Page"),
        ("[[a]]]", link("a", "a", "a") + "]"),
    ],
)
def test_wikilinks(source, expected):
    assert body(source) == expected


def test_options():
    options = {"wikilinks": {"css_class": " a  b ", "new_window": True}}
    assert body("[[P]]", extension_options=options) == (
        '<a href="p" class="a b" data-wikilink="P" target="_blank" rel="noopener">P</a>'
    )
    assert body("[[P]]", extension_options={"wikilinks": {"css_class": ""}}) == (
        '<a href="p" data-wikilink="P">P</a>'
    )


def test_links_made_from_text_are_escaped_and_follow_the_link_policy():
    assert body('[[#"><b onclick=x>]]') == (
        '<a href="#&quot;&gt;&lt;b onclick=x&gt;" class="wikilink" data-wikilink="">'
        '#"&gt;&lt;b onclick=x&gt;</a>'
    )
    assert body("[[P]]", profile="comment") == link("p", "P", "P", ' rel="nofollow ugc"')
    assert body("[[P]]", profile="minimal") == "P"
