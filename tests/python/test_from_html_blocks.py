"""from_html: lists, definition lists, line blocks, containers, figures, code blocks and math.

As in test_from_html_mapping.py, the written source is compared as the tree it parses to, and
the reports are compared whole (code, message, path).
"""

import pytest

import tovel


def tree(source):
    return tovel.parse(source, positions=False)["children"]


def imported(html, mode="safe"):
    result = tovel.from_html(html, mode)
    records = [(r["code"], r["message"], r.get("path")) for r in result["report"]["diagnostics"]]
    return result["value"], records


def check(html, expected, records, mode="safe"):
    value, got = imported(html, mode)
    assert tree(value) == tree(expected), value
    assert got == records


def items(n):
    return "<li>x</li>" * n


def raw_type(value):
    return (
        "raw-preserved",
        f'Kept type="{value}" as a raw attribute on <ol> instead of the marker: this list\'s '
        "markers would read back as a different list",
        "/ol[1]",
    )


LISTS = [
    ("<ol start=3 type=a>" + items(24) + "</ol>", "c. x\n" + "".join(f"{chr(100 + i)}. x\n" for i in range(23)), []),
    ("<ol start=3 type=a>" + items(25) + "</ol>", "{type=a}\n" + "".join(f"{3 + i}. x\n" for i in range(25)), [raw_type("a")]),
    ("<ol type=i start=5><li>x</li></ol>", "{type=i}\n5. x", [raw_type("i")]),
    ("<ol type=i start=5><li>x</li><li>y</li></ol>", "v. x\nvi. y", []),
    ("<ol type=a start=9><li>x</li></ol>", "{type=a}\n9. x", [raw_type("a")]),
    ("<ol type=I start=9><li>x</li></ol>", "IX. x", []),
    ("<ol type=1 start=1><li>x</li></ol>", "1. x", []),
    ("<ol start=+7><li>x</li></ol>", "7. x", []),
    ("<ol start=' 7'><li>x</li></ol>", "1. x", []),
    ("<ol start=-2><li>x</li></ol>", "1. x", []),
    ("<ol start=99999999999999999999999><li>x</li></ol>", "1. x", []),
    ("<ol data-delim=')'><li>a</li></ol>", "1) a", []),
    ("<ul data-marker='*'><li>a</li></ul>", "* a", []),
    # Task lists: the class goes when every item is a task item.
    ("<ul class=task-list><li><input type=checkbox checked> a</li><li><input type=checkbox> b</li></ul>", "- [x] a\n- [ ] b", []),
    ("<ul class=task-list><li><input type=checkbox> a</li><li>b</li></ul>", "{.task-list}\n- [ ] a\n- b", []),
    ("<ul><li data-task-state='-'><input type=checkbox> a</li></ul>", "- [-] a", []),
    (
        "<ul><li><input type=checkbox id=c class=k disabled aria-label=t> a</li></ul>",
        "- [ ] a",
        [("attribute-dropped", "Dropped id, class on <input>: a task item's checkbox has no attribute slot", "/ul[1]/li[1]/input[1]")],
    ),
    (
        "<ol><li><input type=checkbox checked> done</li></ol>",
        "1. [x] done",
        [
            (
                "structure-unspellable",
                "An ordered task item is not spellable as a Tovel task item; the checkbox marker was kept as text",
                "/ol[1]/li[1]/input[1]",
            )
        ],
    ),
    # Looseness: a paragraph in an item (directly or in an unmapped wrapper), unless the
    # carrier says the list is tight.
    ("<ul><li><p>a</p></li><li>b</li></ul>", "- a\n\n- b", []),
    ("<ul data-tovel-tight><li><p>a</p></li><li>b</li></ul>", "- a\n- b", []),
    (
        "<ul><li><center><p>a</p></center></li><li>b</li></ul>",
        "- a\n\n- b",
        [("element-unwrapped", "Unwrapped unsupported <center> element", "/ul[1]/li[1]/center[1]")],
    ),
    # Content with no place among the items comes ahead of the list; item paths count items.
    (
        "<ul><li>a</li>word<!--c--> <li><font id=x>b</font></li></ul>",
        "word{% c %}\n\n- a\n- b",
        [
            (
                "element-unwrapped",
                "Text directly inside <ul> kept its content but not its place among the items: it is emitted as a paragraph ahead of the list",
                "/ul[1]/text()[2]",
            ),
            (
                "element-unwrapped",
                "An HTML comment directly inside <ul> kept its text but not its place among the items: it is emitted as a comment ahead of the list",
                "/ul[1]/comment()[3]",
            ),
            ("element-unwrapped", "Unwrapped unsupported <font> element", "/ul[1]/li[2]/font[1]"),
            ("attribute-dropped", 'Dropped id="x" on <font>: the element was unwrapped and has no node to carry it', "/ul[1]/li[2]/font[1]"),
        ],
    ),
    (
        "<ol><p>x</p></ol>",
        "x",
        [
            ("element-dropped", "Dropped <ol> holding no item", "/ol[1]"),
            (
                "element-unwrapped",
                "A <p> inside <ol> kept its content but not its place among the items: it is emitted as blocks ahead of the list",
                "/ol[1]/p[1]",
            ),
        ],
    ),
]


DD_AHEAD = "A <dd> with no <dt> before it kept its content but not its role: it is emitted as blocks ahead of the definition list"

DEFINITION_LISTS = [
    ("<dl><dt>a</dt><dt>b</dt><dd>c</dd><dd>d</dd></dl>", ":: a\n:: b\n: c\n: d", []),
    ("<dl><dt>a</dt><dd>b</dd><dt>c</dt><dd>d</dd></dl>", ":: a\n: b\n\n:: c\n: d", []),
    ("<dl><dd>x</dd><dt>T</dt><dd>D</dd></dl>", "x\n\n:: T\n: D", [("element-unwrapped", DD_AHEAD, "/dl[1]/dd[1]")]),
    (
        "<dl><dt>a</dt><dd>b</dd><dt> </dt><dd>c</dd></dl>",
        ":: a\n: b\n: c",
        [
            ("element-dropped", "Dropped an empty definition term: it has no Tovel source spelling", "/dl[1]/dt[3]"),
            (
                "element-unwrapped",
                "A definition whose empty term was dropped is attached to the preceding group to keep document order",
                "/dl[1]/dd[4]",
            ),
        ],
    ),
    (
        "<dl id=l><p>x</p></dl>",
        "",
        [
            ("attribute-dropped", "Dropped id on <dl>: a definition list holding no entry is not written", "/dl[1]"),
            (
                "element-dropped",
                "Dropped <p> inside <dl>: only <dt>, <dd> and a single <div> group wrapper are definition-list content",
                "/dl[1]/p[1]",
            ),
        ],
    ),
    (
        "<dl><div><div><dt>a</dt></div></div></dl>",
        "",
        [
            (
                "element-dropped",
                "Dropped <div> inside <dl>: only <dt>, <dd> and a single <div> group wrapper are definition-list content",
                "/dl[1]/div[1]/div[1]",
            )
        ],
    ),
    # Text and comments in the list or its group wrapper are kept ahead of the list.
    (
        "<dl><div class=g>x<dt>a</dt><dd>b</dd></div><!--c--></dl>",
        "x{% c %}\n\n:: a\n: b",
        [
            (
                "attribute-dropped",
                "Dropped the attributes of a <div> group wrapper in <dl>; a definition-list group has no slot for them",
                "/dl[1]/div[1]",
            ),
            (
                "element-unwrapped",
                "Text directly inside <dl> kept its content but not its place among the items: it is emitted as a paragraph ahead of the list",
                "/dl[1]/div[1]/text()[1]",
            ),
            (
                "element-unwrapped",
                "An HTML comment directly inside <dl> kept its text but not its place among the items: it is emitted as a comment ahead of the list",
                "/dl[1]/comment()[2]",
            ),
        ],
    ),
    ("<div class='line-block poem' data-tovel-line-block><p>a</p></div>", "{.poem}\n::: |\na\n:::", []),
]


@pytest.mark.parametrize("html, expected, records", LISTS + DEFINITION_LISTS)
def test_lists(html, expected, records):
    check(html, expected, records)


LINE_BLOCK_BLANKS = (
    "structure-unspellable",
    "Collapsed the blanks of code or raw HTML in a line block: a line block reads a run of spaces "
    "or tabs in such a span as non-breaking spaces, so each run is written as one space",
    "/div[1]",
)


@pytest.mark.parametrize(
    "html, mode, expected",
    [
        ("<div data-tovel-line-block><p><code>a  b</code></p></div>", "safe", "::: |\n`a b`\n:::"),
        ("<div data-tovel-line-block><p>x<code>\ta </code></p></div>", "safe", "::: |\nx`a`\n:::"),
        ("<div data-tovel-line-block><p>a<l>b \t c</l></p></div>", "roundtrip", "::: |\na`<l>b c</l>`{=html}\n:::"),
    ],
)
def test_verbatim_blanks_in_a_line_block_are_collapsed_with_a_record(html, mode, expected):
    # A line block reads a run of blanks inside code or raw HTML as non-breaking spaces, which
    # the writer refuses to spell: the import writes one space per run and says so.
    value, records = imported(html, mode)
    assert tree(value) == tree(expected), value
    assert LINE_BLOCK_BLANKS in records


@pytest.mark.parametrize(
    "html, expected, unwrapped",
    [
        # A line of colons alone would close the line block: the element is unwrapped.
        ("<div data-tovel-line-block><m>\n:::\n", "::: |\n\\:::\n:::", True),
        ("<div data-tovel-line-block><p>a<m>b\n ::::\n</m></p></div>", "::: |\nab ::::\n:::", True),
        # Colons with more on their line, or fewer than three, stay in the kept HTML.
        ("<div data-tovel-line-block><m>a\n::::</m>b\n", "::: |\n`<m>a\n::::</m>`{=html}b\n:::", False),
        ("<div data-tovel-line-block><m>\n:: x\n", "::: |\n`<m>\n:: x\n</m>`{=html}\n:::", False),
    ],
)
def test_kept_html_in_a_line_block_never_holds_its_closer(html, expected, unwrapped):
    value, records = imported(html, "roundtrip")
    assert tree(value) == tree(expected), value
    assert any(record[0] == "element-unwrapped" for record in records) == unwrapped, records


def test_ordered_task_item_and_empty_term_outside_source_and_in_roundtrip():
    # In roundtrip mode an empty term has only a raw spelling.
    value, records = imported("<dl><dt></dt><dd>c</dd></dl>", "roundtrip")
    assert tree(value)[0]["type"] == "raw_block"
    assert records == [("raw-preserved", "Preserved unsupported <dl> element as raw HTML", "/dl[1]")]


MOVED = "Moved the title of <{}> into its body: a quoted title cannot spell a double quote or a line break"

CONTAINERS = [
    ("<div class='note extra'><p>a</p></div>", "{.extra}\n::: note\na\n:::", []),
    ("<div class=note><p>a</p></div>", "::: note\na\n:::", []),
    ("<div class='!x note'><p>a</p></div>", '{class="!x" .note}\n:::\na\n:::', []),
    ("<div class=9ab><p>a</p></div>", "::: 9ab\na\n:::", []),
    ("<div class=toc></div>", "::: toc\n:::", []),
    ("<div class=note data-tovel-div><p>a</p></div>", "{.note}\n:::\na\n:::", []),
    ("<div id=d><p>a</p></div>", "{#d}\n:::\na\n:::", []),
    ("<aside class='admonition warning note'><p>a</p></aside>", "{.note}\n::: warning\na\n:::", []),
    (
        "<aside class=note><p>a</p></aside>",
        "a",
        [
            ("element-unwrapped", "Unwrapped unsupported <aside> element", "/aside[1]"),
            ("attribute-dropped", 'Dropped class="note" on <aside>: the element was unwrapped and has no node to carry it', "/aside[1]"),
        ],
    ),
    # Titles: the first title paragraph wherever it stands; a second one stays in the body.
    (
        "<div class=note><p>a</p><p class=admonition-title>\n T \n</p><p class=admonition-title>U</p></div>",
        '::: note "T"\na\n\n{.admonition-title}\nU\n:::',
        [],
    ),
    ("<div><p class=admonition-title>T</p></div>", "{.admonition-title}\nT", []),
    (
        "<div class=note><p class='admonition-title k' id=i>T</p><p>x</p></div>",
        '::: note "T"\nx\n:::',
        [("attribute-dropped", "Dropped id, class on <p>: an admonition title has no attribute slot", "/div[1]/p[1]")],
    ),
    (
        '<div class=note><p class=admonition-title>say "hi"</p><p>x</p></div>',
        '::: note\nsay \\"hi\\"\n\nx\n:::',
        [("structure-unspellable", MOVED.format("div"), "/div[1]")],
    ),
    # Labels: after blank text and comments only; spelled and read back exactly.
    ("<div class=x><!--c--> <p class=div-label>L</p><p>b</p></div>", "::: x [L]\n%%%\nc\n%%%\n\nb\n:::", []),
    ("<div><p class=div-label>L</p><p>b</p></div>", "::: [L]\nb\n:::", []),
    ("<div class=x>t<p class=div-label>L</p></div>", "::: x\nt\n\n{.div-label}\nL\n:::", []),
    ("<div class=x><p class=div-label>a]b</p></div>", "::: x\n{.div-label}\na\\]b\n:::", []),
    (
        "<div class=x><p class='div-label k' id=i>L <!--c--></p><p>b</p></div>",
        "::: x [L {% c %}]\nb\n:::",
        [("attribute-dropped", "Dropped id, class on <p>: a container label has no attribute slot", "/div[1]/p[1]")],
    ),
    # Details.
    ("<details><p>x</p></details>", "::: details\nx\n:::", []),
    ("<details><summary class=s>\n Sum\n</summary><p>x</p></details>", '::: details "[Sum]{.s}"\nx\n:::', []),
    (
        "<details><summary>A</summary><summary>B</summary><p>x</p></details>",
        '::: details "A"\nB\n\nx\n:::',
        [("element-unwrapped", "Unwrapped unsupported <summary> element", "/details[1]/summary[2]")],
    ),
]


@pytest.mark.parametrize("html, expected, records", CONTAINERS)
def test_containers(html, expected, records):
    check(html, expected, records)


def test_a_label_read_on_trial_leaves_no_trace():
    # The refused label's content is mapped twice (on trial, then as a paragraph) and reported
    # once; the accepted label's reports go with the trial.
    value, records = imported("<div class=x><p class=div-label><font>a]</font></p></div>")
    assert records == [("element-unwrapped", "Unwrapped unsupported <font> element", "/div[1]/p[1]/font[1]")]
    value, records = imported("<div class=x><p class=div-label><font>a</font></p></div>")
    assert tree(value) == tree("::: x [a]\n:::")
    assert records == []


def test_a_title_the_writer_refuses_moves_only_when_written_as_source():
    html = "<details><summary>a<br>b</summary><p>x</p></details>"
    value, records = imported(html)
    assert records[-1] == ("structure-unspellable", MOVED.format("details"), "/details[1]")
    body = tree(value)[0]
    assert "title" not in body and body["children"][0]["type"] == "paragraph"


FIGURE_UNWRAPPED = ("element-unwrapped", "Unwrapped unsupported <figure> element", "/figure[1]")


def figure_attr(spelling):
    return ("attribute-dropped", f"Dropped {spelling} on <figure>: the figure did not survive as a figure", "/figure[1]")


def conflict(name):
    return (
        "attribute-dropped",
        f"Dropped one {name} on <figure>: the figure and its target both set {name}, and their two attribute lines merge into a single value",
        "/figure[1]",
    )


FIGURES = [
    ("safe", "<figure><pre>c</pre><figcaption>\n Cap\n</figcaption></figure>", "```\nc\n```\n^ Cap", []),
    ("safe", "<figure><figcaption>Cap</figcaption><pre>c</pre></figure>", "```\nc\n```\n^ Cap", []),
    ("roundtrip", "<figure><pre>c</pre><figcaption>Cap</figcaption></figure>", "```\nc\n```\n^ Cap", []),
    (
        "roundtrip",
        "<figure><figcaption>Cap</figcaption><pre>c</pre></figure>",
        "```=html\n<figure><figcaption>Cap</figcaption><pre>c</pre></figure>\n```",
        [("raw-preserved", "Preserved unsupported <figure> element as raw HTML", "/figure[1]")],
    ),
    ("safe", "<figure class=c><!--x--> <pre>p</pre> </figure>", "```\np\n```", [FIGURE_UNWRAPPED, figure_attr('class="c"')]),
    ("safe", "<figure><figcaption> </figcaption><blockquote><p>q</p></blockquote><figcaption>Cap</figcaption></figure>", "> q\n^ Cap", []),
    ("safe", "<figure><ul><li>x</li></ul><figcaption>Cap</figcaption></figure>", "- x\n\nCap", [FIGURE_UNWRAPPED]),
    ("safe", "<figure><figcaption>Cap</figcaption><ul><li>x</li></ul></figure>", "Cap\n\n- x", [FIGURE_UNWRAPPED]),
    ("safe", "<figure id=f><p>text</p><figcaption>Cap</figcaption></figure>", "text\n\nCap", [FIGURE_UNWRAPPED, figure_attr('id="f"')]),
    # The target's attributes move onto the figure; the values both set are reported.
    ("safe", "<figure id=f class=a><blockquote id=q class=b><p>x</p></blockquote><figcaption>C</figcaption></figure>", "{#q .a .b}\n> x\n^ C", [conflict("id")]),
    ("safe", "<figure data-x=1><pre data-x=2>x</pre><figcaption>C</figcaption></figure>", "{data-x=2}\n```\nx\n```\n^ C", [conflict("data-x")]),
    # Groups: the last caption is the group's; panels are figures without further checks.
    (
        "safe",
        "<figure class='tovel-figure-group g'><figure class='tovel-figure-panel p'>\n<pre>a</pre><figcaption>A</figcaption></figure><figcaption>Group</figcaption></figure>",
        "{.g}\n::: figure\n{.p}\n```\na\n```\n^ A\n:::\n^ Group",
        [],
    ),
]


@pytest.mark.parametrize("mode, html, expected, records", FIGURES)
def test_figures(mode, html, expected, records):
    check(html, expected, records, mode)


def test_figure_conflicts_are_reported_only_for_source():
    html = "<figure id=f><pre id=q>x</pre><figcaption>C</figcaption></figure>"
    assert imported(html)[1] == [conflict("id")]
    document = tovel.parse(tovel.from_html(html)["value"], positions=False)
    assert document["children"][0]["attrs"]["id"] == "q"


CODE = [
    ("<pre><code class=language-lua>print(1)\n</code></pre>", "``` lua\nprint(1)\n```", []),
    (
        "<pre><code class='language-lua k'>x</code></pre>",
        "``` lua\nx\n```",
        [("attribute-dropped", "Dropped class on <code> inside <pre>: a code block holds only text", "/pre[1]/code[1]")],
    ),
    ("<pre><code class=language-f#>x</code></pre>", "``` f#\nx\n```", []),
    ("<pre><code data-lang=' rb '>x</code></pre>", "``` rb\nx\n```", []),
    ("<div class='highlight highlight-source-sql'><pre>x</pre></div>", "{.highlight-source-sql}\n::: highlight\n``` sql\nx\n```\n:::", []),
    ("<div class=highlight-ruby><div class=highlight><pre>x</pre></div></div>", "::: highlight-ruby\n:::: highlight\n``` ruby\nx\n```\n::::\n:::", []),
    ("<div id=w><pre class=lang-c>x</pre><p>y</p></div>", "{#w}\n:::\n{.lang-c}\n``` c\nx\n```\n\ny\n:::", []),
    ("<pre data-tovel-label=lab><code>x</code></pre>", "```[lab]\nx\n```", []),
    # A line break element in preformatted text is a line feed.
    ("<pre>a<br>b</pre>", "```\na\nb\n```", []),
    ("<pre>a<span></span><b></b></pre>", "```\na\n```", [("element-dropped", "Dropped <b> inside <pre>", "/pre[1]/b[3]")]),
    (
        "<pre><span class=k>if</span> x<!--c--><script>s</script></pre>",
        "```\nif x\n```",
        [
            ("element-unwrapped", "Unwrapped <span> inside <pre>", "/pre[1]/span[1]"),
            ("attribute-dropped", "Dropped class on <span> inside <pre>: a code block holds only text", "/pre[1]/span[1]"),
            ("element-dropped", "Dropped a comment inside <pre>: a code block holds only text", "/pre[1]/comment()[3]"),
            ("element-dropped", "Dropped active <script> element", "/pre[1]/script[4]"),
        ],
    ),
]


@pytest.mark.parametrize("html, expected, records", CODE)
def test_code_blocks(html, expected, records):
    check(html, expected, records)


@pytest.mark.parametrize(
    "pre_class, lang",
    [("brush: js; gutter: false", "js"), ("x;brush:py", "py"), ("brush: ;x", None), ("nobrush:js", None)],
)
def test_code_language_from_a_brush_setting(pre_class, lang):
    value, _ = imported(f"<pre class='{pre_class}'>x</pre>")
    assert tree(value)[0].get("lang") == lang


def test_an_event_handler_in_code_is_a_warning_in_a_block():
    result = tovel.from_html("<pre><a onclick=x href='javascript:y'>l</a></pre>")
    severities = {r["message"].split(" inside")[0]: r["severity"] for r in result["report"]["diagnostics"]}
    assert severities == {"Unwrapped <a>": "info", "Dropped onclick on <a>": "warning", "Dropped href on <a>": "warning"}


MATH_BLOCKS = [
    ("<div class='math display'>\\[ x^2 \\]</div>", "$$`x^2`"),
    ("<div class='math display k' role=math>\\[x\n y\\]</div>", "$$`x y`{.k}"),
    ("<div class='math display' data-tovel-div>\\[x\\]</div>", "{.math .display}\n:::\n\\\\[x\\\\]\n:::"),
    ("<div class='math display'>\\[\\]</div>", "{.display}\n::: math\n\\\\[\\\\]\n:::"),
]


@pytest.mark.parametrize("html, expected", MATH_BLOCKS)
def test_display_math_in_a_div(html, expected):
    check(html, expected, [])
