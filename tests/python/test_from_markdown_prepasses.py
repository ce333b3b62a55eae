"""from_markdown reads Markdown as GFM readers show it: bare URLs and addresses become links
with no Markdown read inside them, single tildes inside words strike through, links whose
destination the pull parser refuses stay links, and heading tabs and table e-mail autolinks
read as written.

Each case compares a compact shape of the imported document: links as <href|text>, strike as
~...~, emphasis as _..._, code as `...`, blocks joined by " / ".
"""
import pytest

import tovel

PLACEMENT_LOSS = "Could not place GFM bare autolinks safely; retained the original Markdown parse"


def inline_shape(nodes):
    out = []
    for node in nodes:
        kind = node["type"]
        if kind in ("text", "escaped_text"):
            out.append(node["value"])
        elif kind == "link":
            out.append("<%s|%s>" % (node["href"], inline_shape(node["children"])))
        elif kind == "image":
            out.append("<!%s|%s>" % (node["src"], node.get("alt", "")))
        elif kind == "strike":
            out.append("~%s~" % inline_shape(node["children"]))
        elif kind in ("emphasis", "strong"):
            out.append("_%s_" % inline_shape(node["children"]))
        elif kind == "code":
            out.append("`%s`" % node["value"])
        elif kind == "soft_break":
            out.append(" ")
        else:
            out.append("{%s}" % kind)
    return "".join(out)


def block_shapes(blocks):
    out = []
    for block in blocks:
        if "children" in block and block["children"] and "type" in block["children"][0] and \
                block["type"] in ("paragraph", "heading"):
            out.append(inline_shape(block["children"]))
        elif block["type"] == "table":
            for row in block["rows"]:
                for cell in row["cells"]:
                    out.append(inline_shape(cell["children"]))
        elif block["type"] == "image":
            out.append("<!%s|%s>" % (block["src"], block.get("alt", "")))
        elif block["type"] in ("block_quote", "list_item"):
            out.extend(block_shapes(block["children"]))
        elif block["type"] == "list":
            for item in block["items"]:
                out.extend(block_shapes(item["children"]))
        else:
            out.append("{%s}" % block["type"])
    return out


def shape(markdown):
    value = tovel.from_markdown(markdown)["value"]
    return " / ".join(block_shapes(tovel.parse(value)["children"]))


@pytest.mark.parametrize(
    "markdown, expected",
    [
        # Bare URLs: no emphasis, strike or escape inside; trailing punctuation stays out.
        ("see www.a.com/x_y_z_ now.", "see <http://www.a.com/x_y_z|www.a.com/x_y_z>_ now."),
        ("at https://a.com/*b*~c~\\d.", "at <https://a.com/*b*~c~%5Cd|https://a.com/*b*~c~\\d>."),
        ("> x\n>www.a.com", "x <http://www.a.com|www.a.com>"),
        ("- item http://a.com/(b)", "item <http://a.com/(b)|http://a.com/(b)>"),
        ("| h |\n|---|\n| http://a.com/x\\|y |\n", "h / <http://a.com/x%7Cy|http://a.com/x|y>"),
        # Not in code, link text, raw HTML or angle autolinks.
        ("`www.a.com` x", "`www.a.com` x"),
        ("[www.a.com](b)", "<b|www.a.com>"),
        ('<span title="http://a.com">x</span>', "{raw_inline}x{raw_inline}"),
        ("<http://a.com>", "<http://a.com|http://a.com>"),
        # A bare link alone in raw HTML code leaves no empty text beside it.
        ("<code>http://a.com</code>", "{raw_inline}<http://a.com|{raw_inline}>{raw_inline}"),
        # Addresses.
        ("to a.b@c.org.", "to <mailto:a.b@c.org|a.b@c.org>."),
        ("mailto:a@b.org", "<mailto:a@b.org|mailto:a@b.org>"),
        ("xmpp:a@b.org/home x", "<xmpp:a@b.org/home|xmpp:a@b.org/home> x"),
        ("a@b.c@d.ef", "a@<mailto:b.c@d.ef|b.c@d.ef>"),
        ("[a@b.org](x) _a@b.org_", "<x|a@b.org> _<mailto:a@b.org|a@b.org>_"),
        ("[a@b.org]() x", "a@b.org x"),
        ("a\\_b@c.org", "<mailto:a_b@c.org|a_b@c.org>"),
        # Single tildes.
        ("a~b~c", "a~b~c"),
        ("a~b", "a~b"),
        ("`a~b~c` and a~~b~~c", "`a~b~c` and a~b~c"),
        ("[x~y~z]\n\n[x~y~z]: /u", "</u|x~y~z>"),
        # Destinations the parser refuses.
        ("[a](foo(bar )", "<foo(bar|a>"),
        ("> [a](foo(bar )", "<foo(bar|a>"),
        ("- [a](foo(bar )", "<foo(bar|a>"),
        ("![a](foo(bar )", "<!foo(bar|a>"),
        ("- [a](<x\\\n  y>)", "<x%5C%0Ay|a>"),
        # Heading tabs and table e-mail autolinks.
        ("# a\t#\t\n", "a"),
        ("| h |\n|---|\n| <a&\\|b@c.de> |\n", "h / <mailto:a%26%7Cb@c.de|a&|b@c.de>"),
    ],
)
def test_gfm_readings(markdown, expected):
    assert shape(markdown) == expected


def test_strike_pairs_inside_words():
    got = shape("a~b~c")
    assert got == "a~b~c"
    value = tovel.from_markdown("a~b~c")["value"]
    strikes = [n for n in tovel.parse(value)["children"][0]["children"] if n["type"] == "strike"]
    assert len(strikes) == 1 and strikes[0]["children"][0]["value"] == "b"


@pytest.mark.parametrize(
    "markdown, strikes",
    [
        # Text that opens a declaration or a comment and never closes it: a separator around a
        # later tilde would close it and turn the text between into raw HTML.
        ("a <!o\n{O~x", False),
        ("a <!o {O~x~", False),
        ("a <!o b~c~d", False),
        ("a~<!o b~c", False),
        ("a <!-- b~c", False),
        # Escaped, in code or in an earlier paragraph it opens nothing: the tildes still pair.
        ("\\<!o a~b~c", True),
        ("`<!o` a~b~c", True),
        ("a <!o\n\nb~c~d", True),
    ],
)
def test_separators_never_close_open_markup(markdown, strikes):
    html = tovel.to_html(tovel.from_markdown(markdown)["value"])
    expected = tovel._markdown_html(markdown).rstrip("\n")
    assert ("<s>" in html) == strikes
    # The reference reader leaves single tildes as text; the import pairs them inside words.
    assert html.replace("<s>", "~").replace("</s>", "~") == expected


@pytest.mark.parametrize(
    "markdown, value",
    [
        ("[^a]:`>`<!o\n{O~\ufffd", "[^a]: `>`<!o\n  {O~\ufffd\n"),
        ("[^a]:`>`<!o\n{O~x", "[^a]: `>`<!o\n  {O~x\n"),
    ],
)
def test_separators_never_close_open_markup_in_footnotes(markdown, value):
    assert tovel.from_markdown(markdown)["value"] == value


def test_line_numbers_hold_after_the_passes():
    # Separators and rewrites keep every loss on its source line.
    report = tovel.from_markdown("a~b~c\n\n[a](foo(bar )\n\n```{x}\n```\n")["report"]
    paths = [r.get("path") for r in report["diagnostics"] if r["code"] == "structure-unspellable"]
    assert paths == ["line:5"]
