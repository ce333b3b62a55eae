"""from_html on hostile HTML: in the safe and semantic modes nothing active survives.

Whatever the page holds (scripts, event handlers, `javascript:` in every spelling, `srcdoc`,
`data:` URLs, carriers that are refused), the imported source must hold no raw HTML, no link
or image with a denied destination and no attribute that runs or styles anything.
"""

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
