"""Profiles through to_html: what a stranger's text can put on a page.

Every output is read back with the standard library's HTML parser; under "comment" and
"minimal" only the elements of the kinds the profile allows may appear, with no dangerous
attribute or URL and no style but the alignment the writer makes, and every link that stays
carries the profile's rel values once.
"""
import html.parser
import random
import re

import pytest

import tovel
from test_to_html_safe import MARKUP_VECTORS, RAW_VECTORS, faults_of

# The elements the allowed kinds are written as (a task item writes a disabled check box).
INLINE_ELEMENTS = {"p", "br", "code", "span", "strong", "em", "u", "s", "del", "ins", "sup",
                   "sub", "ul", "ol", "li", "input"}
PROFILE_ELEMENTS = {
    "comment": INLINE_ELEMENTS | {"a", "mark", "pre", "blockquote"},
    "minimal": INLINE_ELEMENTS,
}


class Elements(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, attrs))


def elements_of(output):
    reader = Elements()
    reader.feed(output)
    reader.close()
    return reader.tags


def check_profile_output(profile, source):
    output = tovel.to_html(source, profile=profile)
    assert faults_of(output) == [], (source, output)
    for tag, attrs in elements_of(output):
        assert tag in PROFILE_ELEMENTS[profile], (source, output)
        if tag == "a":
            rels = [value for name, value in attrs if name == "rel"]
            assert len(rels) == 1 and {"nofollow", "ugc"} <= set(rels[0].split()), output
        for name, value in attrs:
            if name == "style":
                assert WRITER_STYLE.fullmatch(value), (source, output)


# The only style the writer itself puts on the elements these profiles allow.
WRITER_STYLE = re.compile(r"text-align: (left|right|center);")

# Author styles: a commenter's box laid over the whole page.
AUTHOR_STYLES = [
    '*Hi*{style="position:fixed;inset:0"}',
    '{STYLE="position:fixed" align=right}\npara',
    '- item{#i style="z-index:9"}\n- {Style=x} item',
    "`code`{style=x} and _u_{style=y}",
]


# Kinds the two profiles refuse, beside the XSS vectors.
REFUSED_KINDS = [
    "# Heading\n\ntext",
    "| a | b |\n|---|---|\n| 1 | 2 |",
    "![alt](x.png \"title\")",
    "note[^1]\n\n[^1]: body",
    "::: warning\nbody\n:::",
    "term\n: definition",
    "---\n\n***",
    "$x^2$ and :smile:",
    "[span]{.c}",
    "*[HTML]: Hyper\n\nHTML",
    "> quote\n>\n> > deeper\n> > > deepest\n> > > > too deep",
    "- a\n  - b\n    - c\n      - d",
]


@pytest.mark.parametrize("profile", ["comment", "minimal"])
def test_profiles_write_only_their_elements(profile):
    for source in RAW_VECTORS + MARKUP_VECTORS + REFUSED_KINDS + AUTHOR_STYLES:
        check_profile_output(profile, source)


@pytest.mark.parametrize("profile", ["comment", "minimal"])
def test_profiles_over_random_combinations(profile):
    rng = random.Random(11)
    wrappers = ["{}", "> {}", "- {}", "1. {}", "| {} |\n|---|\n| x |", "# h\n\n{}",
                "::: note\n{}\n:::", "x[^n]\n\n[^n]: {}", "*{}*", "[{}](u)", "- > - {}"]
    vectors = RAW_VECTORS + MARKUP_VECTORS + REFUSED_KINDS + AUTHOR_STYLES
    for _ in range(150):
        pieces = [rng.choice(wrappers).format(rng.choice(vectors)) for _ in range(rng.randint(1, 3))]
        check_profile_output(profile, rng.choice(["\n\n", "\n", " "]).join(pieces))


@pytest.mark.parametrize(
    "source, html",
    [
        # One rel attribute, whatever case the author wrote the key in.
        ("[x](http://a.com){REL=follow}", '<p><a href="http://a.com" rel="follow nofollow ugc">x</a></p>'),
        ("[x](http://a.com){rel=\"nofollow me\"}", '<p><a href="http://a.com" rel="nofollow me ugc">x</a></p>'),
        # Refused kinds become text.
        ("# Title", "<p># Title</p>"),
        ("![alt](x.png)", "<p>[img: alt]</p>"),
        ("Foot[^1]\n\n[^1]: note", "<p>Foot[^1]</p>"),
    ],
)
def test_comment_profile_outputs(source, html):
    assert tovel.to_html(source, profile="comment") == html


def test_minimal_profile_keeps_the_text_of_a_link():
    assert tovel.to_html("see [the docs](http://a.com)", profile="minimal") == "<p>see the docs</p>"


# What refused kinds become, one case per kind.
@pytest.mark.parametrize(
    "profile, source, html",
    [
        ("comment", "| a | b |\n|---|---|\n| c | d |", "<p>a | b<br>\nc | d</p>"),
        ("comment", "---", "<p>---</p>"),
        ("comment", "---\ntitle: x\n---\nbody", "<p>body</p>"),
        ("comment", "Text^[inline note]", "<p>Textinline note</p>"),
        ("comment", "::: note\nx\n:::", "<p>x</p>"),
        # Raw markup is shown as code where code blocks are allowed, as text where not.
        ("comment", "```=html\n<b>x</b>\n```",
         '<pre><code class="language-html">&lt;b&gt;x&lt;/b&gt;\n</code></pre>'),
        ("minimal", "```=html\n<b>x</b>\n```", "<p>&lt;b&gt;x&lt;/b&gt;</p>"),
        ("article", "x `<b>`{=html} y", "<p>x &lt;b&gt; y</p>"),
        ("minimal", "> x\n>\n> y", "<p>&gt; x<br>\n&gt; y</p>"),
        ("minimal", "<https://a.com>", "<p>https://a.com</p>"),
        # A fence body keeps its final line feed, so the closing fence follows an empty line.
        ("minimal", "```\ncode\n```", "<p>```<br>\ncode<br>\n<br>\n```</p>"),
        # Items nested past the limit keep their text.
        ("minimal", "1. a\n   - b",
         "<ol>\n  <li>a\n    <ul>\n      <li>b</li>\n    </ul>\n  </li>\n</ol>"),
    ],
)
def test_refused_kinds_become_text(profile, source, html):
    assert tovel.to_html(source, profile=profile) == html


@pytest.mark.parametrize("profile", ["full", "article", "comment", "minimal"])
def test_author_styles_stay_only_under_the_trusted_profiles(profile):
    source = '*Hi*{style="position:fixed;inset:0" title=t}\n\n{STYLE="a:b" align=right}\npara'
    trusted = profile in ("full", "article")
    assert tovel.to_html(source, profile=profile, safe=True) == (
        '<p><strong style="position:fixed;inset:0" title="t">Hi</strong></p>\n'
        '<p STYLE="a:b; text-align: right;">para</p>' if trusted else
        '<p><strong title="t">Hi</strong></p>\n<p style="text-align: right;">para</p>')
    markdown = tovel.to_markdown(source, profile=profile)
    assert ("position:fixed" in markdown) is trusted


def test_link_policy_under_comment():
    # A refused destination leaves the link's text; an autolink stays without rel values.
    assert tovel.to_html("[a](JavaScript:x) [b](//a.com) <https://c.com>", profile="comment") == (
        '<p>a <a href="//a.com" rel="nofollow ugc">b</a> <a href="https://c.com">https://c.com</a></p>'
    )
    # Two spellings of the key merge into the one rel attribute.
    assert tovel.to_html("[b](https://a.com){rel=me REL=x}", profile="comment") == (
        '<p><a href="https://a.com" rel="me x nofollow ugc">b</a></p>'
    )
