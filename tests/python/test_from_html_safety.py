"""from_html on hostile HTML: in the safe and semantic modes nothing active survives.

Whatever the page holds (scripts, event handlers, `javascript:` in every spelling, `srcdoc`,
`data:` URLs, carriers that are refused), the imported source must hold no raw HTML, no link
or image with a denied destination and no attribute that runs or styles anything.
"""

import html5lib
import pytest

import tovel

HOSTILE = [
    "<script>alert(1)</script><p>a</p>",
    "<p onclick='alert(1)' OnMouseOver=x>a</p>",
    "<a href='javascript:alert(1)'>a</a>",
    "<a href='JaVaScRiPt:alert(1)'>a</a>",
    "<a href=' javascript:alert(1)'>a</a>",
    "<a href='java\tscript:alert(1)'>a</a>",
    "<a href='java&#x0A;script:alert(1)'>a</a>",
    "<a href='&#106;avascript:alert(1)'>a</a>",
    "<a href='\x01javascript:alert(1)'>a</a>",
    "<a href='vbscript:msgbox(1)'>a</a>",
    "<img src='javascript:alert(1)' alt=x>",
    "<img src='data:text/html;base64,PHNjcmlwdD4=' alt=x>",
    "<a href='data:text/html,<script>alert(1)</script>'>a</a>",
    "<iframe srcdoc='<script>alert(1)</script>'></iframe>",
    "<p srcdoc=x formaction=y>a</p>",
    "<div style='background:url(javascript:alert(1))'><p>a</p></div>",
    "<p style='color:red'>a</p>",
    "<span data-tovel-raw=html>&lt;script&gt;alert(1)&lt;/script&gt;</span>",
    "<span data-tovel-raw=html></span>",
    "<object data='javascript:alert(1)'><p>x</p></object>",
    "<embed src='javascript:alert(1)'>",
    "<svg onload=alert(1)><circle></circle></svg>",
    "<math><mi xlink:href='javascript:alert(1)'>x</mi></math>",
    "<form action='javascript:alert(1)'><input value=x></form>",
    "<ul><li onclick=x><input type=checkbox onchange=y> t</li></ul>",
    "<dl><dt onclick=x>t</dt><dd style='x'>d</dd></dl>",
    "<figure onclick=x><img src='javascript:y' alt=a><figcaption onmouseover=z>c</figcaption></figure>",
    "<pre onclick=x><code class=language-js onfocus=y>alert(1)</code></pre>",
    "<details open ontoggle=alert(1)><summary onclick=x>s</summary>b</details>",
    "<aside class='admonition note' onclick=x><p class=admonition-title onclick=y>T</p></aside>",
    "<div class=note onclick=x><p class=div-label onclick=y>L</p><p>b</p></div>",
    "<a data-tovel-ref=x href='javascript:y'>a</a>",
    "<template data-tovel-abbreviations>*[x]: <script>y</script></template>",
    "<noscript><img src=x onerror=alert(1)></noscript>",
    "<style>body{background:url(javascript:x)}</style><p>a</p>",
    "<base href='javascript:x'><a href=y>a</a>",
    "<meta http-equiv=refresh content='0;url=javascript:x'>",
    "<link rel=stylesheet href='javascript:x'>",
    # more spellings of a denied scheme: entities for the colon and letters, controls inside
    # and around, upper case, and the other denied schemes
    "<a href='javascript&colon;alert(1)'>a</a>",
    "<a href='javascript&#58;alert(1)'>a</a>",
    "<a href='jav&#x09;ascript:alert(1)'>a</a>",
    "<a href='&#x6A;&#x61;&#x76;&#x61;script:alert(1)'>a</a>",
    "<a href='\x0cjavascript:alert(1)'>a</a>",
    "<a href='java\rscript:alert(1)'>a</a>",
    "<a href='  JAVASCRIPT://%0aalert(1)  '>a</a>",
    "<a href='DATA:text/html,x'>a</a>",
    "<a href='vbscript&colon;x'>a</a>",
    "<a href='file:///etc/passwd'>a</a>",
    "<img src=' data:image/svg+xml,<svg onload=alert(1)>' alt=x>",
    # denied destinations behind the engine's own carriers
    "<a href='javascript:x' data-tovel-autolink>javascript:x</a>",
    "<a href='javascript:x' data-tovel-ref=r>a</a> <a href='/ok' data-tovel-ref=r>b</a>",
    "<img src='javascript:x' data-tovel-ref=r alt=a>",
    "<a href='#x' data-tovel-xref onclick=y>x</a>",
    "<span data-djot-raw=html><b>x</b></span>",
    "<span data-tovel-raw=HTML><script>x</script></span>",
    "<span data-tovel-raw=' html '>x</span>",
    # foreign content and other places a URL hides
    "<svg><a href='javascript:alert(1)'><text>x</text></a></svg>",
    "<svg><a xlink:href='javascript:alert(1)'>x</a></svg>",
    "<a href='javascript:alert(1)'><img src='vbscript:y' alt=z></a>",
    "<p><q cite='javascript:x' onclick=y>q</q></p>",
    "<video poster='javascript:x'><source src='javascript:y'></video>",
    "<p>a<sup><a href='#fn1' id=fnref1 onclick=x>1</a></sup></p>"
    "<ol><li id=fn1><a href='javascript:y'>n</a></li></ol>",
]

# Block contexts each hostile fragment is also imported inside: containers, lists, tables,
# details, definitions and figures all map their content by rules of their own.
CONTEXTS = [
    "<blockquote><div class=note>{}</div></blockquote>",
    "<ul><li>{}</li></ul>",
    "<table><tr><td>{}</td></tr></table>",
    "<details><summary>s</summary>{}</details>",
    "<dl><dt>t</dt><dd>{}</dd></dl>",
    "<figure>{}<figcaption>c</figcaption></figure>",
]

DENIED = ("javascript:", "vbscript:", "data:", "file:")


def _walk(node, found):
    if isinstance(node, dict):
        found.append(node)
        for value in node.values():
            _walk(value, found)
    elif isinstance(node, list):
        for value in node:
            _walk(value, found)


def _problems(source):
    document = tovel.parse(source, positions=False)
    nodes = []
    _walk(document, nodes)
    problems = []
    for node in nodes:
        kind = node.get("type")
        if kind in ("raw_block", "raw_inline") and node.get("format") == "html":
            problems.append(f"raw html: {node.get('content')!r}")
        for key in ("destination", "href", "src"):
            value = node.get(key)
            if isinstance(value, str):
                squeezed = "".join(c for c in value if c > " ").lower()
                if squeezed.startswith(DENIED):
                    problems.append(f"{kind} {key}={value!r}")
        attrs = node.get("attrs")
        if isinstance(attrs, dict):
            for key in attrs.get("keyValues", {}):
                lowered = key.lower()
                if lowered.startswith("on") or lowered in ("style", "srcdoc", "formaction"):
                    problems.append(f"{kind} attribute {key}")
    return problems


@pytest.mark.parametrize("mode", ["safe", "semantic"])
def test_hostile_html_leaves_nothing_active(mode):
    for html in HOSTILE:
        result = tovel.from_html(html, mode)
        assert _problems(result["value"]) == [], html
    # All at once, nested in each block context, too.
    for context in CONTEXTS:
        nested = "".join(context.format(html) for html in HOSTILE)
        assert _problems(tovel.from_html(nested, mode)["value"]) == [], context


def test_the_check_finds_what_it_looks_for():
    # Each source holds one thing the check above must see; a check that sees nothing would
    # pass every hostile page.
    for source in [
        "```=html\n<b>x</b>\n```",
        "`<b>`{=html}",
        "[a](JavaScript:x)",
        "![a](data:x)",
        "[r]: vbscript:x",
        "[a]{onClick=x}",
        "[a]{style=x}",
        "{srcdoc=x}\nb",
    ]:
        assert len(_problems(source)) == 1, source


# --- Roundtrip mode: raw HTML judged by what it parses back to ----------------------------
#
# Roundtrip mode keeps what it cannot map as raw HTML and reports, as an error, each active
# element, event handler and denied URL the kept HTML holds. The HTML a tree serialises to can
# parse into elements the tree never had (foreign content around a `style`, a `form` the parser
# would not nest), so what counts is the tree the rendered page gets.


def _records(result):
    return [
        (d["code"], d["severity"], d["message"], d["path"]) for d in result["report"]["diagnostics"]
    ]


def _live_handlers(source):
    """(element, attribute) of every event handler in the page that `source` renders to, as the
    reference parser builds it."""
    page = html5lib.parse(tovel.to_html(source), treebuilder="etree", namespaceHTMLElements=False)
    found = set()
    for element in page.iter():
        if not isinstance(element.tag, str):
            continue
        for name in element.attrib:
            local = name.rsplit("}", 1)[-1] if isinstance(name, str) else name[1]
            if local.lower().startswith("on"):
                found.add((element.tag.rsplit("}", 1)[-1], local))
    return found


def _kept(element, handler, context):
    return (
        "attribute-preserved",
        "error",
        f"Preserved event-handler attribute {handler} on <{element}> inside the raw HTML "
        f"<{context}> is kept as",
    )


RAW_PIECES = [
    # The `style` is an HTML one in the tree, its text the markup of an image; written inside
    # `mglyph` it reads as MathML, and the image breaks out of it as a live element.
    (
        "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
        "`<math><mtext><mglyph><style><img src=x onerror=alert(1)></style></mglyph><table></table>"
        "</mtext></math>`{=html}\n",
        [
            ("raw-preserved", "warning", "Preserved unsupported <math> element as raw HTML", "/math[1]"),
            _kept("img", "onerror", "math") + ("/math[1]",),
        ],
    ),
    # A `form` nested in a `form`, which the parser builds only when the first was closed.
    (
        "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
        "```=html\n<form><math><mtext><form><mglyph><style></math><img src onerror=alert(1)>"
        "</style></mglyph></form></mtext></math></form>\n```\n",
        [
            ("raw-preserved", "warning", "Preserved unsupported <form> element as raw HTML", "/form[1]"),
            _kept("img", "onerror", "form") + ("/form[1]",),
        ],
    ),
    # A raw-format carrier's text is markup once written.
    (
        "<p><span data-tovel-raw=html>&lt;img src=x onerror=alert(1)&gt;</span></p>",
        "`<img src=x onerror=alert(1)>`{=html}\n",
        [_kept("img", "onerror", "span") + ("/p[1]/span[1]",)],
    ),
    # In a table cell the same text is read by the table's rules: it ends the cell and opens one.
    (
        "<table><tr><td><span data-tovel-raw=html>&lt;/td&gt;&lt;td onclick=x&gt;y</span></td></tr>"
        "</table>",
        "{header-rows=0}\n| `</td><td onclick=x>y`{=html} |\n",
        [_kept("td", "onclick", "span") + ("/table[1]/tr[1]/td[1]/span[1]",)],
    ),
    # Pieces that parse back to their own tree gain nothing: the reports of the tree stand.
    (
        "<form><p>a <b>b</b></p></form>",
        "```=html\n<form><p>a <b>b</b></p></form>\n```\n",
        [("raw-preserved", "warning", "Preserved unsupported <form> element as raw HTML", "/form[1]")],
    ),
    (
        "<form><img src=x onerror=alert(1)></form>",
        '```=html\n<form><img src="x" onerror="alert(1)"></form>\n```\n',
        [
            ("raw-preserved", "warning", "Preserved unsupported <form> element as raw HTML", "/form[1]"),
            _kept("img", "onerror", "form") + ("/form[1]/img[1]",),
        ],
    ),
    (
        "<p>a<video><script>x()</script></video></p>",
        "a`<video><script>x()</script></video>`{=html}\n",
        [
            ("raw-preserved", "warning", "Preserved unsupported <video> element as raw HTML", "/p[1]/video[2]"),
            (
                "raw-preserved",
                "error",
                "Preserved active <script> element inside the raw HTML <video> is kept as",
                "/p[1]/video[2]/script[1]",
            ),
        ],
    ),
    # An SVG `style` holds elements, not text: the image is outside it in the tree already.
    (
        "<form><svg><style><img src=x></style></svg></form>",
        '```=html\n<form><svg><style></style></svg><img src="x"></form>\n```\n',
        [("raw-preserved", "warning", "Preserved unsupported <form> element as raw HTML", "/form[1]")],
    ),
    ("<p><span data-tovel-raw=html>&lt;b&gt;x&lt;/b&gt;</span></p>", "`<b>x</b>`{=html}\n", []),
    # Outside a table the cell tags of the same text are ignored.
    ("<p><span data-tovel-raw=html>&lt;/td&gt;&lt;td onclick=x&gt;y</span></p>", "`</td><td onclick=x>y`{=html}\n", []),
]


RAW_PIECE_IDS = [
    "mglyph style",
    "nested form",
    "carrier text",
    "carrier text in a cell",
    "form",
    "form with a handler",
    "video with a script",
    "svg style",
    "carrier markup",
    "carrier cell tags outside a table",
]


@pytest.mark.parametrize("html, value, records", RAW_PIECES, ids=RAW_PIECE_IDS)
def test_kept_raw_html_is_judged_by_what_it_parses_back_to(html, value, records):
    result = tovel.from_html(html, "roundtrip")
    assert result["value"] == value
    assert _records(result) == records
    # Every handler live in the rendered page has its error, as the reference parser sees it.
    errors = {r[2] for r in records if r[1] == "error"}
    for element, handler in _live_handlers(value):
        assert any(f"attribute {handler} on <{element}>" in message for message in errors)
    # The escaping renders keep none of it.
    for rendered in (tovel.to_html(value, safe=True), tovel.to_html(value, profile="comment")):
        assert "<img" not in rendered and "<td onclick" not in rendered and "<script" not in rendered
