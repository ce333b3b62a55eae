"""from_html: how block elements, inline nodes, attributes and styles map.

The written source is compared as the tree it parses to, so that only what the import decides
is checked, not how the canonical writer spells it; reports are compared whole.
"""

import pytest

import tovel


def tree(source):
    return tovel.parse(source, positions=False)["children"]


def imported(html, mode="safe"):
    result = tovel.from_html(html, mode)
    records = [(r["code"], r["message"], r.get("path")) for r in result["report"]["diagnostics"]]
    return result["value"], records


def unwrapped(name, path):
    return ("element-unwrapped", f"Unwrapped unsupported <{name}> element", path)


def dropped_attr(spelling, name, path, reason="the element was unwrapped and has no node to carry it"):
    return ("attribute-dropped", f"Dropped {spelling} on <{name}>: {reason}", path)


BLOCKS = [
    ("<p>a</p>", "a", []),
    ("<p></p>", "", []),
    ("<p id=a></p>", "", [("element-dropped", "Dropped <p> holding no content", "/p[1]")]),
    (
        "<p id=a> \n</p>",
        "",
        [("element-dropped", "Dropped whitespace-only <p> holding no content character", "/p[1]")],
    ),
    ("<h2></h2>", "", [("element-dropped", "Dropped <h2> holding no content", "/h2[1]")]),
    (
        "<h3> </h3>",
        "",
        [("element-dropped", "Dropped whitespace-only <h3> holding no content character", "/h3[1]")],
    ),
    # Heading runs are trimmed like paragraphs: untrimmed edges do not read back.
    ("<h1>\n  Title\n</h1>", "# Title", []),
    ("<h2 id=s class=c>T</h2>", "{#s .c}\n## T", []),
    # A generated-id carrier drops the id: the parser makes it again from the text.
    ("<h2 id=t data-tovel-generated-id>T</h2>", "## T", []),
    ("<hr>", "---", []),
    ("<hr data-char=_>", "___", []),
    ("<blockquote id=q><p>a</p><p>b</p></blockquote>", "{#q}\n> a\n>\n> b", []),
    ("<tovel-footnote-placement class=x></tovel-footnote-placement>", "::: footnotes\n:::", []),
    # Divisions: a bare one is unwrapped silently, attributes or the carrier keep it.
    ("<div><p>a</p><p>b</p></div>", "a\n\nb", []),
    ("<div id=d><p>a</p></div>", "{#d}\n:::\na\n:::", []),
    ("<div data-tovel-div><p>a</p></div>", ":::\na\n:::", []),
    ("a<div>b</div>c", "a\n\nb\n\nc", []),
    (
        "<section role=doc-endnotes id=e><p>n</p></section>",
        "n",
        [dropped_attr('id="e"', "section", "/section[1]")],
    ),
    (
        "<nav><script>x</script></nav>",
        "",
        [
            ("element-dropped", "Dropped empty <nav> element", "/nav[1]"),
            ("element-dropped", "Dropped active <script> element", "/nav[1]/script[1]"),
        ],
    ),
    (
        "<article class=k><p>a</p></article>",
        "a",
        [unwrapped("article", "/article[1]"), dropped_attr('class="k"', "article", "/article[1]")],
    ),
    ("<center>x<p>y</p></center>", "x\n\ny", [unwrapped("center", "/center[1]")]),
    ("<video><p>fallback</p></video>", "fallback", [unwrapped("video", "/video[1]")]),
    # A section id moves back onto its heading unless the parser would generate it.
    (
        "<section id=Intro-text><h2>Intro text</h2></section>",
        "## Intro text",
        [unwrapped("section", "/section[1]")],
    ),
    ("<section id=Intro-2><h2>Intro</h2></section>", "## Intro", [unwrapped("section", "/section[1]")]),
    (
        "<section id=Intro-1><h2>Intro</h2></section>",
        "{#Intro-1}\n## Intro",
        [unwrapped("section", "/section[1]")],
    ),
    (
        "<section id=s data-tovel-explicit-id data-tovel-id-slot=1><h2 class=c>T</h2></section>",
        "{.c #s}\n## T",
        [unwrapped("section", "/section[1]")],
    ),
    (
        "<section id=s data-tovel-explicit-id data-tovel-id-slot=2><h2 class=c onload=x>T</h2></section>",
        "{#s .c}\n## T",
        [
            unwrapped("section", "/section[1]"),
            (
                "attribute-dropped",
                "Dropped data-tovel-id-slot beyond the heading's surviving attribute count",
                "/section[1]",
            ),
            ("attribute-dropped", "Dropped event-handler attribute onload on <h2>", "/section[1]/h2[1]"),
        ],
    ),
    (
        "<p>HTML</p><template data-tovel-abbreviations>*[HTML]: Hyper Text Markup Language</template>",
        "HTML\n\n*[HTML]: Hyper Text Markup Language",
        [
            (
                "attribute-dropped",
                "Dropped round-trip carrier attribute data-tovel-abbreviations on <template>",
                "/template[2]",
            )
        ],
    ),
]


@pytest.mark.parametrize("html, expected, records", BLOCKS)
def test_block_elements(html, expected, records):
    value, got = imported(html)
    assert tree(value) == tree(expected)
    assert got == records


@pytest.mark.parametrize(
    "carrier",
    [
        "<template data-tovel-abbreviations><b>x</b></template>",
        "<template data-tovel-abbreviations>*[A]: B\n\ntext</template>",
    ],
)
def test_invalid_abbreviation_carrier(carrier):
    value, records = imported(carrier)
    assert tree(value) == []
    assert records[-1] == ("attribute-dropped", "Dropped invalid abbreviation carrier", "/template[1]")


def test_roundtrip_keeps_unknown_blocks_raw():
    value, records = imported("<form><p>a</p></form>", "roundtrip")
    assert tree(value) == tree("```=html\n<form><p>a</p></form>\n```")
    assert records == [
        ("raw-preserved", "Preserved unsupported <form> element as raw HTML", "/form[1]")
    ]
    assert tree(imported("<form><p>a</p></form>")[0]) == tree("a")


INLINES = [
    ("<p>a <!-- c --> b</p>", "a {%  c  %} b", []),
    (
        "<p>a<!-- x %} y -->b</p>",
        "ab",
        [
            (
                "element-dropped",
                "Dropped an HTML comment: its text holds the comment closer, which ends a Tovel "
                "inline comment early, and the comment is not moved out of the run to make it spellable",
                "/p[1]/comment()[2]",
            )
        ],
    ),
    (
        "<p>a<!--1\n\n3\n4-->b</p>",
        "ab",
        [
            (
                "element-dropped",
                "Dropped an HTML comment: its text holds a blank line, which ends a Tovel inline "
                "comment early, and the comment is not moved out of the run to make it spellable",
                "/p[1]/comment()[2]",
            )
        ],
    ),
    (
        "<h1>a<!--x\ny-->b</h1>",
        "# ab",
        [
            (
                "element-dropped",
                "Dropped an HTML comment in a heading: its text holds a line break, and a heading is one line",
                "/h1[1]/comment()[2]",
            )
        ],
    ),
    ("<!-- one --><!-- two -->", "%%%\n one \n%%%\n\n%%%\n two \n%%%", []),
    (
        "<p>a<script>x()</script>b</p>",
        "ab",
        [("element-dropped", "Dropped active <script> element", "/p[1]/script[2]")],
    ),
    (
        "<p>x <font color=red>y</font> z</p>",
        "x y z",
        [unwrapped("font", "/p[1]/font[2]"), dropped_attr("color", "font", "/p[1]/font[2]")],
    ),
    ("<p>  lots   of\n\tspace  </p>", "lots of \tspace", []),
    # Content of a block-like element flattened into a run reads apart from its neighbours.
    ("<h1>x<dt>y</dt></h1>", "# x y", [unwrapped("dt", "/h1[1]/dt[2]")]),
    ("<h1>x <dt> y</dt></h1>", "# x y", [unwrapped("dt", "/h1[1]/dt[2]")]),
]


def dropped_comment(path, why="a line of its text would open a block or a definition where the comment stands"):
    return (
        "element-dropped",
        f"Dropped an HTML comment: {why}, which ends a Tovel inline comment early, and the "
        "comment is not moved out of the run to make it spellable",
        path,
    )


# Comments whose lines a definition prepass or the block layer would read: kept where a guard
# keeps every line inside the comment, dropped with a report where none does.
COMMENT_LINES = [
    ("<p>a<!--\n[^n]: x\n{{ a.tv }}\n--></p>", "a{%\n [^n]: x\n {{ a.tv }}\n %}", []),
    ("<p>a<!--\n[x]: /u\n*[H]: y\n# h\n--></p>", "a{%\n [x]: /u\n *[H]: y\n # h\n %}", []),
    ("<blockquote><p>a<!--\n> q\n[^n]: x\n-->b</p></blockquote>", "> a{%\n>  > q\n>  [^n]: x\n>  %}b", []),
    ("<ul><li>a<!--\n- i\n-->b</li></ul>", "- a{%\n - i\n   %}b", []),
    # The block layer strips the blanks around a paragraph's line breaks.
    ("<p>a<!--\n    x  \n  y\n-->b</p>", "a{%\nx\ny\n %}b", []),
    ("<p>a<!--\nx\n  %% y\n-->b</p>", "ab",
     [dropped_comment("/p[1]/comment()[2]", 'its text holds a line beginning with "%%"')]),
    ("<figure><img src=x.png><figcaption>a<!--\n# h\n-->b</figcaption></figure>", "![](x.png)\n^ ab",
     [dropped_comment("/figure[1]/figcaption[2]/comment()[2]")]),
    ("<dl><dt>t</dt><dd>a<!--\n---\n-->b</dd></dl>", ":: t\n: ab", [dropped_comment("/dl[1]/dd[2]/comment()[2]")]),
]


@pytest.mark.parametrize("html, expected, records", COMMENT_LINES)
def test_comment_lines_stay_in_the_comment_or_it_is_dropped(html, expected, records):
    value, got = imported(html)
    parsed = tovel.parse(value, positions=False)
    assert (parsed["children"], parsed.get("footnotes")) == (tree(expected), None), value
    assert got == records


BACKTICK_COMMENT = (
    "element-dropped",
    "Dropped an HTML comment: its text holds a backtick run that a Tovel mark around it reads "
    "as code, which ends the mark early, and the comment is not moved out of the run to make it "
    "spellable",
)


# A backtick a comment leaves open is read as a code opener by the closer search of a braced
# mark around it: kept where no closer inside the mark can be taken early, else dropped, and a
# mark the drop empties goes with it.
COMMENT_BACKTICKS = [
    ("<p><del><!--`-->x</del></p>", "{-{% ` %}x-}", []),
    ("<p><!--a`b--> `x`</p>", "{% a`b %} \\`x\\`", []),
    (
        "<del></`><ins>`<del></`",
        "{-{+\\`+}-}",
        [
            BACKTICK_COMMENT + ("/del[1]/comment()[1]",),
            BACKTICK_COMMENT + ("/del[1]/ins[2]/del[2]/comment()[1]",),
            (
                "structure-unspellable",
                "Dropped an inline element that held only a dropped HTML comment: an empty pair "
                "of its delimiters reads back as text",
                "/del[1]/ins[2]/del[2]",
            ),
        ],
    ),
]


@pytest.mark.parametrize("mode", ["safe", "roundtrip"])
@pytest.mark.parametrize("html, expected, records", COMMENT_BACKTICKS)
def test_comment_backticks_in_marks_stay_or_the_comment_is_dropped(html, expected, records, mode):
    value, got = imported(html, mode)
    assert tree(value) == tree(expected), value
    assert got == records


@pytest.mark.parametrize("html, expected, records", INLINES)
def test_inline_nodes(html, expected, records):
    value, got = imported(html)
    assert tree(value) == tree(expected)
    assert got == records


def test_roundtrip_keeps_unmapped_inline_elements_raw_except_across_a_heading_line():
    value, _ = imported("<p>a<font>b</font></p>", "roundtrip")
    assert tree(value) == tree("a`<font>b</font>`{=html}")
    # Raw HTML holding a line break has no spelling inside a heading: the element is unwrapped.
    value, records = imported("<h1>a<font>b\nc</font></h1>", "roundtrip")
    assert tree(value) == tree("# ab c")
    assert records == [unwrapped("font", "/h1[1]/font[2]")]


ATTRIBUTES = [
    (
        "<p onclick=x data-x=1>y</p>",
        "{data-x=1}\ny",
        [("attribute-dropped", "Dropped event-handler attribute onclick on <p>", "/p[1]")],
    ),
    (
        "<p formaction=x>y</p>",
        "y",
        [("attribute-dropped", "Dropped injection-sink attribute formaction on <p>", "/p[1]")],
    ),
    (
        '<p data-a="1\n2">y</p>',
        "y",
        [
            (
                "attribute-dropped",
                "Dropped data-a on <p>: its value spans a line break, which a Tovel attribute value cannot",
                "/p[1]",
            )
        ],
    ),
    # An id that spans lines has no spelling either; written, it turned the block into text.
    (
        '<p>x<a id="1\n{{ a.tv }}" href=u>y</a></p>',
        "x[y](u)",
        [
            (
                "attribute-dropped",
                "Dropped id on <a>: its value spans a line break, which a Tovel attribute value cannot",
                "/p[1]/a[2]",
            )
        ],
    ),
    # The name test comes before the line-break test.
    (
        '<p x:y="1\n2">y</p>',
        "y",
        [
            (
                "attribute-dropped",
                "Dropped unsupported attribute x:y on <p>: not spellable as a Tovel attribute name",
                "/p[1]",
            )
        ],
    ),
    (
        "<p data-tovel-tight>y</p>",
        "y",
        [("attribute-dropped", "Dropped round-trip carrier attribute data-tovel-tight on <p>", "/p[1]")],
    ),
    # The "data-djot-" spelling is no reserved name: it stays an ordinary key.
    ("<p data-djot-tight>y</p>", '{data-djot-tight=""}\ny', []),
    ('<p id="" class="">y</p>', '{id=""}\ny', []),
    ('<p class="a a">y</p>', "{.a .a}\ny", []),
    (
        "<h1 data-tovel-generated-id data-tovel-explicit-id id=x>T</h1>",
        "{#x}\n# T",
        [
            (
                "attribute-dropped",
                "Dropped contradictory data-tovel-generated-id and data-tovel-explicit-id carriers on <h1>",
                "/h1[1]",
            )
        ],
    ),
    # Roles and labels the HTML writer generates are dropped when they hold its values.
    ("<div class=tabs role=tablist aria-label=Tabs><p>a</p></div>", "::: tabs\na\n:::", []),
    (
        "<div class=tabs role=tablist aria-label=Other><p>a</p></div>",
        "{aria-label=Other}\n::: tabs\na\n:::",
        [],
    ),
    ("<section role=doc-endnotes aria-label=Footnotes><p>n</p></section>", "n", []),
    # The semantic value is the span's key, not an attribute of its own.
    ("<abbr title=t>x</abbr>", "[x]{abbr=t}", []),
    (
        "<kbd kbd=1>x</kbd>",
        '[x]{kbd=""}',
        [("attribute-dropped", "Dropped kbd on <kbd>: the semantic span's marker owns that key", "/kbd[1]")],
    ),
]


@pytest.mark.parametrize("html, expected, records", ATTRIBUTES)
def test_attributes(html, expected, records):
    value, got = imported(html)
    assert tree(value) == tree(expected)
    assert got == records


STYLES = [
    (
        "safe",
        '<p style="text-align:center;color:red">x</p>',
        "x",
        [
            ("style-unmapped", "CSS declaration text-align was not mapped", "/p[1]"),
            ("style-unmapped", "CSS declaration color was not mapped", "/p[1]"),
        ],
    ),
    ("safe", '<p style=";;">x</p><p style="no colon">y</p>', "x\n\ny", []),
    ("semantic", '<p style="TEXT-ALIGN : Center">x</p>', "{align=center}\nx", []),
    ("roundtrip", '<p style="text-align:left;text-align:right">x</p>', "{align=right}\nx", []),
    (
        "semantic",
        '<p style="text-align:center !important">x</p>',
        "x",
        [("style-unmapped", "CSS declaration text-align was not mapped", "/p[1]")],
    ),
    (
        "semantic",
        '<p style="vertical-align:middle">x</p>',
        "x",
        [("style-unmapped", "CSS declaration vertical-align was not mapped", "/p[1]")],
    ),
    (
        "semantic",
        '<p style="color:">x</p>',
        "x",
        [("style-unmapped", "CSS declaration color was not mapped", "/p[1]")],
    ),
    # The style wins over an explicit attribute, whatever their order.
    (
        "semantic",
        '<p align=left style="text-align:center">x</p>',
        "{align=center}\nx",
        [
            (
                "attribute-dropped",
                "Dropped align on <p>: a mapped CSS declaration already sets it",
                "/p[1]",
            )
        ],
    ),
]


@pytest.mark.parametrize("mode, html, expected, records", STYLES)
def test_styles(mode, html, expected, records):
    value, got = imported(html, mode)
    assert tree(value) == tree(expected)
    assert got == records


def test_a_heading_never_fails_to_write():
    # Runs that once kept edge white space, or raw HTML across lines, in a heading.
    for html in ["<h1>\n  Title\n</h1>", "<h2> a <b> b </b> </h2>", "<h1>a<div>b\nc</div></h1>"]:
        for mode in ["safe", "semantic", "roundtrip"]:
            tovel.from_html(html, mode)
