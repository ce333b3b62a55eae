"""from_html: inline elements, links, images, reference carriers, code spans and the passes
that settle empty code and same-kind spans.

The written source is compared as the tree it parses to; reports are compared whole.
"""

import json

import pytest

import tovel


def tree(source):
    return tovel.parse(source, positions=False)["children"]


def imported(html, mode="safe"):
    result = tovel.from_html(html, mode)
    records = [(r["code"], r["message"], r.get("path")) for r in result["report"]["diagnostics"]]
    return result["value"], records


EMPTY_CODE = (
    "Dropped an empty <code>: its backtick run is closed by the end of a block or by a forced "
    "span, and here the run would read what follows it as code instead"
)
EMPTIED = (
    "Dropped an inline element that held only a dropped empty <code>: an empty pair of its "
    "delimiters reads back as text"
)

ELEMENTS = [
    (
        "<p><i>a</i><em>b</em> <b>c</b><strong>d</strong> <u>e</u> <s>f</s><strike>g</strike> "
        "<sup>h</sup> <sub>i</sub> <mark>j</mark> <ins>k</ins> <del>l</del></p>",
        "/a/{/b/} *c*{*d*} _e_ ~f~{~g~} {^h^} {,i,} =j= {+k+} {-l-}",
        [],
    ),
    ("<p><b class=k>a</b></p>", "*a*{.k}", []),
    # Empty formatting gives nothing; with attributes an empty span carries them.
    ("<p>x<b></b><del></del><b class=k></b></p>", "x[]{.k}", []),
    (
        "<p><var>v</var> <kbd>k</kbd> <dfn title=T>d</dfn> <abbr>a</abbr> <time datetime=2020>t</time></p>",
        '[v]{var=""} [k]{kbd=""} [d]{dfn=T} [a]{abbr=""} [t]{time=2020}',
        [],
    ),
    # Quotation marks alternate with depth; attributes put the quoted run in a span.
    ("<p><q id=o>a <q>b</q></q></p>", "[\u201ca \u2018b\u2019\u201d]{#o}", []),
    ("<p>a<br>b</p>", "a\\\nb", []),
    (
        "<p>a<br class=c>b</p>",
        "a\\\nb",
        [("attribute-dropped", 'Dropped class="c" on <br>: a hard break carries no attributes', "/p[1]/br[2]")],
    ),
    # A heading is one line: the break is written as the space a reader sees.
    (
        "<h1>a<br>b</h1>",
        "# a b",
        [
            (
                "structure-unspellable",
                "Wrote a <br> in a heading as a space: a heading is one line, so no Tovel spelling keeps the break",
                "/h1[1]/br[2]",
            )
        ],
    ),
    ('<p><span data-tovel-escaped="">*</span></p>', "\\*", []),
    ('<p><span data-tovel-raw="latex">\\x</span></p>', "`\\x`{=latex}", []),
    (
        # A blank line or blanks next to a line break have no spelling in a raw inline.
        '<p><span data-tovel-raw="latex">a\n\n \nb \n c</span></p>',
        "`a\nb\nc`{=latex}",
        [
            (
                "structure-unspellable",
                "Removed the blank lines and the blanks around line breaks of raw latex content: a Tovel raw inline cannot hold them",
                "/p[1]/span[1]",
            )
        ],
    ),
    (
        '<p><span data-tovel-raw="latex">a\n%% b</span></p>',
        "`a`{=latex}\n`%% b`{=latex}",
        [
            (
                "structure-unspellable",
                'Cut raw latex content before each line that begins with "%%": such a line is a comment line wherever it stands',
                "/p[1]/span[1]",
            )
        ],
    ),
    (
        '<p>a<span data-tovel-raw="latex"></span></p>',
        "a",
        [("element-dropped", "Dropped empty <span> element", "/p[1]/span[2]")],
    ),
    ('<p><span class=c>a</span></p>', "[a]{.c}", []),
    ("<p><span>a</span></p>", "a", [("element-unwrapped", "Unwrapped unsupported <span> element", "/p[1]/span[1]")]),
    ('<p>see <a href="#sec" data-tovel-xref="">x</a></p>', "see </#sec>", []),
    ('<p><span data-tovel-substitution=""><del>a</del><ins>b</ins></span></p>', "{~a~>b~}", []),
    # A caption number outside a caption would read back as text, or as a heading here.
    (
        "<p><span data-tovel-caption-number>1</span> x</p>",
        "1 x",
        [("element-unwrapped", "Unwrapped unsupported <span> element", "/p[1]/span[1]")],
    ),
    # ... and so would one in a figcaption that is no figure's caption: there "# x" was a heading.
    (
        "<div><figcaption><span data-tovel-caption-number>#</span> x</figcaption></div>",
        "\\# x",
        [
            ("element-unwrapped", "Unwrapped unsupported <figcaption> element", "/div[1]/figcaption[1]"),
            ("element-unwrapped", "Unwrapped unsupported <span> element",
             "/div[1]/figcaption[1]/span[1]"),
        ],
    ),
    # A definition term is one line, like a heading.
    (
        "<dl><dt>a<br>b <code>c\nd</code></dt><dd>e</dd></dl>",
        ":: a b `c d`\n: e",
        [
            (
                "structure-unspellable",
                "Wrote a <br> in a definition term as a space: a term is one line, so no Tovel spelling keeps the break",
                "/dl[1]/dt[1]/br[2]",
            ),
            (
                "structure-unspellable",
                "Flattened a line break in <code> inside a definition term: a term is one line",
                "/dl[1]/dt[1]/code[4]",
            ),
        ],
    ),
]


@pytest.mark.parametrize("html, expected, records", ELEMENTS)
def test_inline_elements(html, expected, records):
    value, got = imported(html)
    assert tree(value) == tree(expected)
    assert got == records


# In the round-trip mode a raw carrier keeps its format's spelling. Only "html" is HTML to the
# engine, whose kept HTML loses a blank line with nothing lost from what it shows; "HTML" or
# "Html" is an opaque format like any other, whose blank lines are lost with a record (the page
# was refused).
@pytest.mark.parametrize(
    "spelling, expected, records",
    [
        ("html", "`a\nb`{=html}", []),
        *[
            (
                other,
                f"`a\nb`{{={other}}}",
                [
                    (
                        "structure-unspellable",
                        f"Removed the blank lines and the blanks around line breaks of raw {other} "
                        "content: a Tovel raw inline cannot hold them",
                        "/p[1]/span[1]",
                    )
                ],
            )
            for other in ("HTML", "Html")
        ],
    ],
)
def test_raw_carriers_by_the_spelling_of_their_format(spelling, expected, records):
    value, got = imported(f'<p><span data-tovel-raw="{spelling}">a\n\nb</span></p>', "roundtrip")
    assert value == expected + "\n"
    assert got == records


LINKS = [
    ('<p><a href="/u" title="T">x</a></p>', '[x](/u "T")', []),
    # Destinations read as a browser's URL parser reads them.
    ('<p><a href=" http://x ">x</a> <a href="my file.pdf">f</a></p>', "[x](http://x) [f](my%20file.pdf)", []),
    ('<p>i <img src="a\nb.png" alt="A"></p>', "i ![A](ab.png)", []),
    ('<p><a href="http://x" data-tovel-autolink="">http://x</a></p>', "<http://x>", []),
    # An autolink shows its destination: any other text keeps the link as an ordinary one.
    ('<p><a href="http://x" data-tovel-autolink=""> y</a></p>', "[y](http://x)", []),
    (
        "<p><a>x</a> <a href=' '>y</a></p>",
        "x y",
        [
            ("element-unwrapped", "Unwrapped <a> with no destination", "/p[1]/a[1]"),
            ("element-unwrapped", "Unwrapped <a> with no destination", "/p[1]/a[3]"),
        ],
    ),
    (
        "<p><a href='java\nscript:x()' title=t>x</a></p>",
        "[x]{title=t}",
        [("attribute-dropped", "Dropped href with a denied URL scheme on <a>", "/p[1]/a[1]")],
    ),
    (
        "<p><img alt=A> <img alt='' src=' '></p>",
        "A",
        [
            ("element-unwrapped", "Unwrapped <img> with no source", "/p[1]/img[1]"),
            ("element-unwrapped", "Unwrapped <img> with no source", "/p[1]/img[3]"),
        ],
    ),
    (
        "<p><img src='data:x' alt=B></p>",
        "B",
        [("attribute-dropped", "Dropped src with a denied URL scheme on <img>", "/p[1]/img[1]")],
    ),
    # Reference carriers: one definition per label, the first destination wins.
    (
        '<p><a href="/u" data-tovel-ref="L">a</a> <img src="/u" alt=i data-tovel-ref="L"> '
        '<a href="/v" data-tovel-ref="L">c</a></p>',
        "[a][L] ![i][L] [c](/v)\n\n[L]: /u",
        [("attribute-dropped", "Dropped reference carrier conflicting with an earlier destination", "/p[1]/a[5]")],
    ),
    (
        '<p><a href="/u" data-tovel-ref="]">a</a></p>',
        "[a](/u)",
        [("attribute-dropped", "Dropped invalid reference carrier", "/p[1]/a[1]")],
    ),
    (
        '<p><a href="/u" title="a\nb" data-tovel-ref="L">a</a></p>',
        '[a](/u "a\nb")',
        [
            (
                "attribute-dropped",
                "Dropped reference carrier whose fields have no faithful reference source spelling",
                "/p[1]/a[1]",
            )
        ],
    ),
]


@pytest.mark.parametrize("html, expected, records", LINKS)
def test_links_and_images(html, expected, records):
    value, got = imported(html)
    assert tree(value) == tree(expected)
    assert got == records


CODE = [
    ("<p><code class=c>a</code></p>", "`a`{.c}", []),
    ("<p>a<code></code>b</p>", "ab", [("structure-unspellable", EMPTY_CODE, "/p[1]/code[2]")]),
    # An empty code followed only by white space closes at the block's end and stays.
    (
        "<h1>a <code id=i></code> </h1>",
        "# a ``",
        [
            (
                "attribute-dropped",
                "Dropped the attributes of an empty <code>: an attribute block attaches to a closing "
                "backtick run, which an empty span has not got",
                "/h1[1]/code[2]",
            )
        ],
    ),
    # A formatting span's closer follows the code, so the code cannot close at the block's end.
    (
        "<p>a<b><code></code></b></p>",
        "a",
        [
            ("structure-unspellable", EMPTY_CODE, "/p[1]/b[2]/code[1]"),
            ("structure-unspellable", EMPTIED, "/p[1]/b[2]"),
        ],
    ),
    # Inside a link the run is forced: the code goes, then the strong it emptied.
    (
        "<p><a href=x><b><code></code></b></a>y</p>",
        "[](x)y",
        [
            ("structure-unspellable", EMPTY_CODE, "/p[1]/a[1]/b[1]/code[1]"),
            ("structure-unspellable", EMPTIED, "/p[1]/a[1]/b[1]"),
        ],
    ),
    # Lines the writer cannot keep: edges stripped, and joined when that is not enough.
    ("<p><code>a\n  b</code></p>", "`a\nb`", []),
    (
        "<p><code>a\n\nb</code></p>",
        "`a  b`",
        [
            (
                "structure-unspellable",
                "Flattened a line break in <code>: its lines have no Tovel spelling inside a paragraph, "
                "so they are joined with spaces",
                "/p[1]/code[1]",
            )
        ],
    ),
    # In a description a line of code may not start with "#" or ">" at any indentation (it opens
    # a heading or a quote there), where a paragraph's continuation keeps it: the lines join. A
    # quote inside marks each of its lines, and keeps them; "-" stays spellable.
    *[
        (
            f"<dl><dt>x<dd>{inside}</dl>",
            expected,
            [
                (
                    "structure-unspellable",
                    "Flattened a line break in <code>: its lines have no Tovel spelling inside a "
                    "paragraph, so they are joined with spaces",
                    path,
                )
            ] if path else [],
        )
        for inside, expected, path in [
            ("<code>a\n# b</code>", ":: x\n: `a # b`", "/dl[1]/dd[2]/code[1]"),
            ("<code>a\n> b</code>", ":: x\n: `a > b`", "/dl[1]/dd[2]/code[1]"),
            ("<ul><li><code>a\n# b</code></ul>", ":: x\n: - `a # b`",
             "/dl[1]/dd[2]/ul[1]/li[1]/code[1]"),
            ("<blockquote><code>a\n# b</code></blockquote>", ":: x\n: > `a\n  >  # b`", None),
            ("<code>a\n- b</code>", ":: x\n: `a\n - b`", None),
        ]
    ],
    # A table's or figure's caption lines are the caption row's, where a "#" line opens a
    # heading: the lines join; lines the row keeps stay.
    (
        "<table><caption><code>a\n# b</code></caption><tr><td>x</table>",
        "{header-rows=0}\n| x |\n^ `a # b`",
        [
            (
                "structure-unspellable",
                "Flattened a line break in <code>: its lines have no Tovel spelling inside a "
                "caption, so they are joined with spaces",
                "/table[1]/caption[1]/code[1]",
            )
        ],
    ),
    ("<table><caption><code>a\nb</code></caption><tr><td>x</table>",
     "{header-rows=0}\n| x |\n^ `a\nb`", []),
    # In a list item a caption's line that reads as a list marker opens an item: such lines
    # join there (and only there: the same figure at the top level keeps them).
    *[
        (f"<ul><li>{html}</li></ul>", f"- {expected}",
         [("structure-unspellable",
           "Flattened a line break in <code>: its lines have no Tovel spelling inside a "
           "caption, so they are joined with spaces", f"/ul[1]/li[1]/{path}")])
        for html, expected, path in [
            ("<figure><img src=g><figcaption><code>a\n- b</code></figcaption></figure>",
             "![](g)\n  ^ `a - b`", "figure[1]/figcaption[2]/code[1]"),
            ("<table><caption><code>a\n- b</code></caption><tr><td>x</table>",
             "{header-rows=0}\n  | x |\n  ^ `a - b`", "table[1]/caption[1]/code[1]"),
        ]
    ],
    ("<figure><img src=g><figcaption><code>a\n- b</code></figcaption></figure>",
     "![](g)\n^ `a\n- b`", []),
    # A figcaption that is no figure's caption is written as its paragraph, whose code keeps
    # its lines; the caption row's probe refused it as a page the writer cannot spell.
    ("<figcaption><code>\n a</code></figcaption>", "`\na`",
     [("element-unwrapped", "Unwrapped unsupported <figcaption> element", "/figcaption[1]")]),
    ("<div><figcaption><code>a\n# b</code></figcaption></div>", "`a\n # b`",
     [("element-unwrapped", "Unwrapped unsupported <figcaption> element", "/div[1]/figcaption[1]")]),
    # So is the caption of a figure that does not survive as a figure: its code is probed again
    # as the paragraph's.
    ("<figure><figcaption><code>\n a</code></figcaption></figure>", "`\na`",
     [("element-unwrapped", "Unwrapped unsupported <figure> element", "/figure[1]")]),
    ("<figure><p>x</p><figcaption><code>\n a</code></figcaption></figure>", "x\n\n`\na`",
     [("element-unwrapped", "Unwrapped unsupported <figure> element", "/figure[1]")]),
    (
        "<figure><img src=g><figcaption><code>a\n# b</code></figcaption></figure>",
        "![](g)\n^ `a # b`",
        [
            (
                "structure-unspellable",
                "Flattened a line break in <code>: its lines have no Tovel spelling inside a "
                "caption, so they are joined with spaces",
                "/figure[1]/figcaption[2]/code[1]",
            )
        ],
    ),
]


@pytest.mark.parametrize("html, expected, records", CODE)
def test_code_spans(html, expected, records):
    value, got = imported(html)
    assert tree(value) == tree(expected)
    assert got == records


def test_roundtrip_keeps_nested_unknown_elements_as_one_raw_inline():
    value, records = imported("<p><font><font><i>a</i></font></font></p>", "roundtrip")
    assert tree(value) == tree("`<font><font><i>a</i></font></font>`{=html}")
    assert records == [
        ("raw-preserved", "Preserved unsupported <font> element as raw HTML", "/p[1]/font[1]")
    ]


def test_empty_code_stays_when_the_document_is_not_written_as_source():
    # The AST entry keeps every empty code with its attributes and reports nothing.
    result = tovel.from_html("<p>a<code id=i></code>b</p>")
    assert "``" not in result["value"]


@pytest.mark.parametrize(
    "html, kept",
    [("<p>a<ble>x\n %% y</ble></p>", "<ble>x\n %% y</ble>"),
     ("<p><object>\n%%r</object></p>", "<object>\n%%r</object>"),
     ("<p>a<ble>x\n   y  \n z</ble></p>", "<ble>x\ny\nz</ble>")],
)
def test_kept_html_with_a_comment_like_line_is_cut_before_it(html, kept):
    # A Tovel line beginning with "%%" is a comment wherever it stands, so raw HTML running
    # over such a line is cut before it into raw pieces joined by a line break: same HTML.
    # Blanks around the line breaks inside a piece, which the reader strips, are dropped.
    value = tovel.from_html(html, mode="roundtrip")["value"]
    assert kept in tovel.to_html(value)


@pytest.mark.parametrize(
    "html, kept",
    [
        # A blank line would end the paragraph, and the raw inline with it: the text after it,
        # a directive spelling included, would read as a paragraph of its own.
        ("<p>x<ble>a\n\nb {{ c }}</ble></p>", "<ble>a\nb {{ c }}</ble>"),
        ("<p>x<ble>a\n \n\n{{ c }}</ble></p>", "<ble>a\n{{ c }}</ble>"),
        # A heading line that no guard keeps in a definition description: cut before it.
        ("<dl><dt>t<dd><ble>\n# h\n&gt; q</ble></dl>", "<ble>\n# h\n&gt; q</ble>"),
    ],
)
def test_kept_html_lines_a_paragraph_cannot_hold_stay_in_the_raw_html(tmp_path, html, kept):
    value = tovel.from_html(html, mode="roundtrip")["value"]
    assert kept in tovel.to_html(value)
    expanded = tovel.render_with_includes(value, str(tmp_path))
    assert (expanded["dependencies"], expanded["warnings"]) == ([], [])


@pytest.mark.parametrize(
    "html, kept",
    [("<table><caption><h>\n[]:<td>", "<caption><h>\n[]:</h></caption>"),
     ("<table><caption><h>\n^ x\n[]:y<td>", "<caption><h>\n^ x\n[]:y</h></caption>"),
     ("<figure><img src=a.png><figcaption><h>\n^ x</figcaption></figure>",
      "<figcaption><h>\n^ x</h></figcaption>")],
)
def test_kept_html_lines_that_would_end_a_caption_stay_in_the_raw_html(html, kept):
    # A caption line or a definition-like line ends a caption, though not a paragraph: the
    # round-trip import, refused, cuts its kept HTML before every line (same HTML), where it
    # once failed.
    value = tovel.from_html(html, mode="roundtrip")["value"]
    assert kept in tovel.to_html(value)


@pytest.mark.parametrize("html, node, field, value, message", [
    ('<img src=i alt="\n\nb{{ c }}">', "image", "alt", "\nb{{ c }}",
     "Removed the blank lines of the alt text of <img>: a Tovel alt text cannot hold them"),
    ('<img src=i alt=x title="a\n \nb">', "image", "title", "a\nb",
     "Removed the blank lines of the title of <img>: a Tovel title cannot hold them"),
    ('<a href=u title="a\n\n\nb">x</a>', "link", "title", "a\nb",
     "Removed the blank lines of the title of <a>: a Tovel title cannot hold them"),
    ('<a title="a\nb">x</a>', "span", "attrs", {"keyValues": {"title": "a b"}, "order": ["title"]},
     "Joined the lines of title on <a> with spaces: a Tovel attribute value cannot span a line "
     "break"),
    ('<abbr title="a\nb">x</abbr>', "span", "attrs",
     {"keyValues": {"abbr": "a b"}, "order": ["abbr"]},
     "Joined the lines of title on <abbr> with spaces: a Tovel attribute value cannot span a "
     "line break"),
    ('<img src="javascript:x" title="a\n\nb">', "span", "attrs",
     {"keyValues": {"title": "a  b"}, "order": ["title"]},
     "Joined the lines of title on <img> with spaces: a Tovel attribute value cannot span a "
     "line break"),
])
@pytest.mark.parametrize("mode", ["safe", "semantic", "roundtrip"])
def test_line_breaks_no_spelling_keeps_in_titles_and_alt_texts_go_reported(
        html, node, field, value, message, mode, tmp_path):
    # These were once written as they stood: the blank line or the line break ended the image,
    # link or attribute block, which read back as text (and an alt's "{{ c }}" as an include).
    written, records = imported(html, mode)
    [block] = tree(written)
    [found] = [n for n in block.get("children", [block]) if n["type"] == node]
    assert found[field] == value, written
    assert ("structure-unspellable", message, "/" + html[1:html.index(" ")] + "[1]") in records
    expanded = tovel.render_with_includes(written, str(tmp_path))
    assert (expanded["dependencies"], expanded["warnings"]) == ([], [])


DESTINATION_BACKTICKS = (
    "Wrote the backticks of 1 link or image destination as %60: as they stood they paired with "
    "backticks around them into code spans")
COMMENT_BACKTICKS = (
    "Dropped 1 comment holding backticks: they paired with backticks around them into code "
    "spans, which no Tovel spelling keeps off")


@pytest.mark.parametrize("html, expected, records", [
    # A destination's backtick inside marks pairs with the closers around it.
    ('<b>*}<a href="`"></a><b>o</b></b>', "{*\\*}[](%60){*o*}*}\n", [DESTINATION_BACKTICKS]),
    # A comment's backtick in a deletion pairs with the text's backtick after it; the deletion
    # it leaves empty goes too.
    ("<del><!--`--></del>`", "\\`\n", [COMMENT_BACKTICKS]),
])
@pytest.mark.parametrize("mode", ["safe", "semantic"])
def test_backticks_no_spelling_keeps_off_a_code_span_are_respelled_or_dropped(
        html, expected, records, mode):
    # Both were once refused with SourceUnspellable.
    written, got = imported(html, mode)
    assert written == expected
    assert [(code, message) for code, message, path in got if path == "/"] == [
        ("structure-unspellable", message) for message in records]


def test_backticks_are_left_alone_where_the_page_writes_without_them():
    written, records = imported('<p><a href="a`b">x</a> <!--`--></p>')
    assert "a`b" in written and "%60" not in written
    assert all(path != "/" for _, _, path in records)


# A link or span that opens a line, with "]: " and a destination in its content, reads as a link
# definition: the reader ends a definition's label at the first "]", escaped or not; the colon of
# text is escaped, and code or raw HTML, where no escape reaches, has its lines joined or is cut
# after the "]". (HTML, mode, the record the import adds or None.)
BRACKETS_READ_AS_DEFINITIONS = [
    ("<a d>]: #", "safe", None),
    ('<p><a href="/u">a]: x</a></p>', "safe", None),
    ('<p><a href="/u"><code>a]: x\ny</code></a></p>', "safe", "Flattened line breaks in 1 place"),
    ("<a p><e>]: x\n{{ d }}", "roundtrip", "Flattened line breaks in 1 place"),
    ("<a n><!]: x\n{{ v }}", "safe", "Dropped an HTML comment"),
    ('<p><a href="/u"><code>a]: x</code></a></p>', "safe", "Cut code, formulas or raw HTML"),
    ("<a i><l]: x>", "roundtrip", "Cut code, formulas or raw HTML"),
]


@pytest.mark.parametrize("html, mode, record", BRACKETS_READ_AS_DEFINITIONS)
def test_a_bracket_opening_a_line_never_reads_as_a_link_definition(html, mode, record, tmp_path):
    result = tovel.from_html(html, mode)
    value = result["value"]
    blocks = json.loads(tovel.parse_json(value))["children"]
    assert [block["type"] for block in blocks] == ["paragraph"]
    assert tovel.render_with_includes(value, str(tmp_path))["dependencies"] == []
    messages = [d["message"] for d in result["report"]["diagnostics"]]
    if record is not None:
        assert any(message.startswith(record) for message in messages), messages


def test_a_tree_no_text_spells_is_refused_rather_than_read_as_a_definition():
    # A link whose code span holds "]: " and a destination: no escape reaches into the code.
    tree = json.loads(tovel.parse_json("x[`a]: x`](/u)"))
    paragraph = tree["children"][0]
    paragraph["children"] = paragraph["children"][1:]
    with pytest.raises(ValueError, match="reads back as a link definition"):
        tovel.render_ast_json(json.dumps(tree))
