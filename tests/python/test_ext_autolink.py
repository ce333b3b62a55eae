"""Bare URLs and e-mail addresses through the autolink extension, its option, and safety."""
import pytest

import tovel


def body(source, **kwargs):
    out = tovel.to_html(source, extensions=["autolink"], **kwargs)
    assert out.startswith("<p>") and out.endswith("</p>")
    return out[3:-4]


def a(href, text=None):
    return f'<a href="{href}">{href if text is None else text}</a>'


@pytest.mark.parametrize(
    "source, expected",
    [
        ("see https://x.org/a.b.", f"see {a('https://x.org/a.b')}."),
        ("https://x.org/?q=1&r=2!", a("https://x.org/?q=1&amp;r=2") + "!"),
        ("(https://x.org/p(q))", f"({a('https://x.org/p')}(q))"),
        ("https://x.org/a\\)b", a("https://x.org/a)b")),
        ("https://x.org/\\.", a("https://x.org/") + "."),
        ("https://x.org/a\\b", a("https://x.org/a\\b")),
        ("HTTPS://X.org", a("HTTPS://X.org")),
        ("https://x.org/\u00e9t\u00e9\u3000z", a("https://x.org/\u00e9t\u00e9") + "\u3000z"),
        ("https:// x", "https:// x"),
        ("https://?!", "https://?!"),
        ("ftp://x.org", "ftp://x.org"),
        # The matcher does not look back: a URL glued to a word is linked from its scheme.
        ("xhttps://x.org", "x" + a("https://x.org")),
        ("`https://x.org`", "<code>https://x.org</code>"),
        ("<https://x.org>", a("https://x.org")),
    ],
)
def test_urls(source, expected):
    assert body(source) == expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("mail a@b.co.", f"mail {a('mailto:a@b.co', 'a@b.co')}."),
        ("mailto:a@b.co", a("mailto:a@b.co", "a@b.co")),
        ("-a@b.co-", a("mailto:-a@b.co", "-a@b.co") + "-"),
        ("x@b.c1 x@b.c @b.co", 'x@b.c1 x@b.c <span class="mention"><strong>@b.co</strong></span>'),
        ("MAILTO:a@b.co", "MAILTO:" + a("mailto:a@b.co", "a@b.co")),
    ],
)
def test_addresses(source, expected):
    assert body(source) == expected


@pytest.mark.parametrize(
    "schemes, expected",
    [
        (["https"], f"a@b.co {a('https://x.org')} ftp://y.org"),
        (["mailto"], f"{a('mailto:a@b.co', 'a@b.co')} https://x.org ftp://y.org"),
        (["ftp", "MAILTO"], f"a@b.co https://x.org {a('ftp://y.org')}"),
        ([], "a@b.co https://x.org ftp://y.org"),
    ],
)
def test_allowed_schemes_replace_the_list(schemes, expected):
    source = "a@b.co https://x.org ftp://y.org"
    options = {"autolink": {"allowed_schemes": schemes}}
    assert body(source, extension_options=options) == expected


def test_links_made_from_text_pass_the_url_safety_and_the_link_policy():
    options = {"autolink": {"allowed_schemes": ["javascript", "https"]}}
    assert body("javascript://x", extension_options=options) == '<a href="">javascript://x</a>'
    assert body("see https://x.org", profile="comment") == (
        'see <a href="https://x.org" rel="nofollow ugc">https://x.org</a>'
    )
    assert body("see https://x.org", profile="minimal") == "see https://x.org"
    assert body('https://x.org/a"b<script>') == (
        '<a href="https://x.org/a&quot;b">https://x.org/a"b</a>&lt;script&gt;'
    )


def test_links_inside_link_text_do_not_nest():
    assert body("[see https://x.org](https://y.org)") == a("https://y.org", "see https://x.org")
