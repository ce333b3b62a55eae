"""The image fence: SVG pictures in fenced code blocks, sanitized, as data URLs in HTML."""
import html
import re
import urllib.parse
from html.parser import HTMLParser

import pytest

import tovel

EXT = ["img-fence"]
PERMISSIVE = {"img-fence": {"allow_style": True, "allow_links": True,
                            "allow_animation": True, "allow_external_images": True}}


def fence(svg, attrs=""):
    return (attrs + "\n" if attrs else "") + "```img\n" + svg + "\n```\n"


class Elements(HTMLParser):
    """Every start tag of a document with its attributes, entities decoded."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))

    handle_startendtag = handle_starttag


def elements(markup):
    parser = Elements()
    parser.feed(markup)
    parser.close()
    return parser.tags


def picture(output):
    """The SVG inside the one img element of the output, decoded from its data URL."""
    (tag, attrs), = [e for e in elements(output) if e[0] == "img"]
    prefix = "data:image/svg+xml,"
    assert attrs["src"].startswith(prefix)
    return urllib.parse.unquote(attrs["src"][len(prefix):])


XSS = [
    '<svg><script>alert(1)</script></svg>',
    '<svg onload="alert(1)"><rect/></svg>',
    '<svg><rect OnClick="alert(1)"/></svg>',
    '<svg><a href="javascript:alert(1)"><text>x</text></a></svg>',
    '<svg><a href="JaVaScRiPt:alert(1)"><text>x</text></a></svg>',
    '<svg><a href="java\tscript:alert(1)"><text>x</text></a></svg>',
    '<svg><a href="&#106;avascript:alert(1)"><text>x</text></a></svg>',
    '<svg><a href="&#x6A;avascript:alert(1)"><text>x</text></a></svg>',
    '<svg><a href="javascript&colon;alert(1)"><text>x</text></a></svg>',
    '<svg><a xlink:href="  &#0;javascript:alert(1)"><text>x</text></a></svg>',
    '<svg><a href="vbscript:x"><text>x</text></a></svg>',
    '<svg><image href="data:image/svg+xml,<svg onload=alert(1)>"/></svg>',
    '<svg><use href="http://evil.example/x.svg#a"/></svg>',
    '<svg><rect fill="url(http://evil.example/#g)"/></svg>',
    '<svg><rect style="background:url(javascript:alert(1))"/></svg>',
    '<svg><rect style="x:expr/**/ession(alert(1))"/></svg>',
    '<svg><set attributeName="href" to="javascript:alert(1)"/></svg>',
    '<svg><animate attributeName="href" values="#a;javascript:alert(1)"/></svg>',
    '<svg><foreignObject><iframe src="javascript:alert(1)"></iframe></foreignObject></svg>',
    '<svg><text>"><script>alert(1)</script></text></svg>',
    '<svg><title>x" onerror="alert(1)</title></svg>',
    '<svg><text class="a&quot; onmouseover=&quot;alert(1)">t</text></svg>',
]


def dangerous(tags):
    for tag, attrs in tags:
        if tag in ("script", "iframe", "foreignobject"):
            return f"element {tag}"
        for name, value in attrs.items():
            value = (value or "").lower()
            squeezed = re.sub(r"[\x00-\x20]", "", value)
            if name.startswith("on"):
                return f"attribute {name}"
            if "javascript:" in squeezed or "vbscript:" in squeezed:
                return f"script URL in {name}"
            if name in ("href", "xlink:href") and not value.startswith("#") and tag != "a":
                return f"external reference in {name}"
            if "url(" in squeezed and "url(#" not in squeezed:
                return f"external url( in {name}"
            if name == "style" and "expression" in squeezed:
                return "style expression"
    return None


@pytest.mark.parametrize("permissions", [None, PERMISSIVE], ids=["defaults", "all permissions"])
@pytest.mark.parametrize("svg", XSS)
def test_script_and_external_references_never_survive(svg, permissions):
    output = tovel.to_html(fence(svg), extensions=EXT, extension_options=permissions)
    page = elements(output)
    assert dangerous(page) is None, output
    if any(tag == "img" for tag, _ in page):
        inner = elements(picture(output))
        assert inner[0][0] == "svg"
        assert dangerous(inner) is None, picture(output)
    else:
        assert output.startswith('<pre><code class="language-img">')


def test_permissions_widen_what_a_picture_keeps():
    svg = ('<svg><a href="https://example.com/"><text style="fill:red">t</text></a>'
           '<image href="https://example.com/p.png"/><animate dur="1s"/></svg>')
    plain = picture(tovel.to_html(fence(svg), extensions=EXT))
    assert plain == '<svg xmlns="http://www.w3.org/2000/svg"></svg>'
    kept = picture(tovel.to_html(fence(svg), extensions=EXT, extension_options=PERMISSIVE))
    assert kept == ('<svg xmlns="http://www.w3.org/2000/svg"><a href="https://example.com/">'
                    '<text style="fill:red">t</text></a><image href="https://example.com/p.png"/>'
                    '<animate dur="1s"/></svg>')


def test_the_data_url_carries_the_cleaned_picture_percent_encoded():
    svg = '<svg width="2"><text>é ~ !*()\'_.-&amp;</text></svg>'
    output = tovel.to_html(fence(svg), extensions=EXT)
    src = elements(output)[0][1]["src"]
    body = src[len("data:image/svg+xml,"):]
    # Only unreserved characters stay; every other byte is %XX in capitals, UTF-8 by byte.
    assert re.fullmatch(r"(?:[A-Za-z0-9!'()*\-._~]|%[0-9A-F]{2})*", body)
    assert "%C3%A9" in body
    assert urllib.parse.unquote(body) == (
        '<svg xmlns="http://www.w3.org/2000/svg" width="2"><text>é ~ !*()\'_.-&amp;</text></svg>')


@pytest.mark.parametrize("attrs, alt", [
    ("", "A & B"),             # the title, its entity decoded once and escaped again
    ('{alt=""}', ""),           # an empty alt wins over the title
    ('{ALT="<given>"}', "<given>"),
])
def test_alternative_text(attrs, alt):
    output = tovel.to_html(fence("<svg><title> A &amp; <tspan>B</tspan> </title></svg>", attrs),
                           extensions=EXT)
    assert elements(output)[0][1]["alt"] == alt
    assert "<given>" not in output


AUTHOR_RAW = "```=html\n<b>raw</b>\n```\n"
PICTURE = fence("<svg/>")
FIGURE = PICTURE + "^ Caption\n"


def test_the_picture_is_the_engines_own_markup_under_safe_mode():
    plain = tovel.to_html(PICTURE + "\n" + FIGURE, extensions=EXT)
    assert tovel.to_html(PICTURE + "\n" + FIGURE, extensions=EXT, safe=True) == plain
    # The author's raw HTML beside it is still escaped.
    safe = tovel.to_html(PICTURE + "\n" + AUTHOR_RAW, extensions=EXT, safe=True)
    assert safe.startswith("<img ")
    assert "&lt;b&gt;raw&lt;/b&gt;" in safe and "<b>" not in safe


@pytest.mark.parametrize("profile", ["full", "article"])
def test_profiles_that_allow_images_show_the_picture_in_and_out_of_figures(profile):
    source = PICTURE + "\n" + FIGURE
    assert (tovel.to_html(source, extensions=EXT, profile=profile)
            == tovel.to_html(source, extensions=EXT))
    raw = tovel.to_html(AUTHOR_RAW, extensions=EXT, profile=profile)
    assert ("<b>raw</b>" in raw) == (profile == "full")


@pytest.mark.parametrize("profile", ["comment", "minimal"])
def test_profiles_that_refuse_images_show_no_picture(profile):
    output = tovel.to_html(PICTURE + "\n" + FIGURE, extensions=EXT, profile=profile)
    assert "<img" not in output and "<svg" not in output
    assert "[image]" in output
