"""With safe=True no author HTML and no dangerous URL reaches the output.

Every output is read back with the standard library's HTML parser, the way a browser would
tokenise it, and every element and attribute must be one the HTML writer itself writes: no
script, style, iframe or svg element, no event handler or other dangerous attribute name, no
URL attribute (or any attribute) whose decoded value starts a denied scheme, no style value
that loads or runs anything, and no comment or declaration. URL and attribute safety holds in
every mode, so the documents without raw HTML are also checked with safe=False.
"""
import html.parser
import random
import re

import pytest

import tovel

# Every element the writer and the extensions write.
WRITER_ELEMENTS = {
    "a", "abbr", "aside", "blockquote", "br", "button", "caption", "cite", "code", "col",
    "colgroup", "dd", "del", "details", "label", "summary",
    "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "h1", "h2", "h3", "h4", "h5", "h6",
    "hr", "img", "input", "ins", "kbd", "li", "mark", "nav", "ol", "p", "pre", "rp", "rt",
    "ruby", "s", "samp", "section", "span", "strong", "sub", "sup", "table", "tbody", "td",
    "template", "tfoot", "th", "thead", "time", "tr", "u", "ul", "var",
}
# Attributes whose value a browser loads or follows as a URL.
URL_ATTRIBUTES = {"href", "src", "srcset", "action", "formaction", "poster", "cite", "data",
                  "background", "ping", "xlink:href", "imagesrcset", "attributionsrc"}
DENIED_SCHEMES = ("javascript:", "vbscript:", "data:", "file:")
DANGEROUS_CSS = ("url(", "expression(", "@import", "behavior:", "-moz-binding")
ATTRIBUTE_NAME = re.compile(r"^[A-Za-z_:][A-Za-z0-9_:.\-]*$")


def browser_url(value):
    """The value as a URL parser reads its scheme: leading controls and spaces gone, tabs and
    line breaks gone everywhere, ASCII lower case."""
    value = value.lstrip("".join(chr(c) for c in range(0x21)) + "\u00a0\ufeff")
    return re.sub(r"[\t\n\r]", "", value).lower()


def css_text(value):
    value = re.sub(r"/\*.*?(\*/|$)", "", value, flags=re.S)
    value = re.sub(r"\\([0-9a-fA-F]{1,6})\s?", lambda m: chr(int(m.group(1), 16)), value)
    value = value.replace("\\", "")
    return re.sub(r"\s", "", value).lower()


class Checker(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.faults = []

    def handle_starttag(self, tag, attrs):
        if tag not in WRITER_ELEMENTS:
            self.faults.append(f"element <{tag}>")
        for name, value in attrs:
            value = value or ""
            if not ATTRIBUTE_NAME.match(name):
                self.faults.append(f"attribute name {name!r}")
            if name.startswith("on") or name in ("formaction", "srcdoc"):
                self.faults.append(f"attribute {name}")
            url = browser_url(value)
            if url.startswith(DENIED_SCHEMES):
                self.faults.append(f"{name}={value!r}")
            if name in URL_ATTRIBUTES:
                for item in re.split(r"[\s,]+", value):
                    if browser_url(item).startswith(DENIED_SCHEMES):
                        self.faults.append(f"{name} item {item!r}")
            if name == "style" and any(f in css_text(value) for f in DANGEROUS_CSS):
                self.faults.append(f"style={value!r}")

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if tag not in WRITER_ELEMENTS:
            self.faults.append(f"end tag </{tag}>")

    def handle_comment(self, data):
        self.faults.append(f"comment {data!r}")

    def handle_decl(self, decl):
        self.faults.append(f"declaration {decl!r}")

    def handle_pi(self, data):
        self.faults.append(f"processing instruction {data!r}")

    def unknown_decl(self, data):
        self.faults.append(f"declaration {data!r}")


def faults_of(output):
    checker = Checker()
    checker.feed(output)
    checker.close()
    return checker.faults


# Author HTML: only safe=True keeps it out.
RAW_VECTORS = [
    "`<script>alert(1)</script>`{=html}",
    "`<img src=x onerror=alert(1)>`{=html}",
    "`<svg/onload=alert(1)>`{=html}",
    "a `<a href=\"javascript:alert(1)\">x</a>`{=html} b",
    "`<!--<script>-->`{=html}",
    "`<iframe srcdoc=\"<script>alert(1)</script>\">`{=html}",
    "```=html\n<script>alert(1)</script>\n```",
    "```=html\n<svg><script>alert(1)</script></svg>\n```",
    "```=html\n<style>body{background:url(javascript:alert(1))}</style>\n```",
    "```=html\n<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>\n```",
    "```=html\n<![CDATA[x]]><!DOCTYPE html><?php x ?>\n```",
    "> ```=html\n> <object data=\"javascript:alert(1)\"></object>\n> ```",
    "- item `<form><button formaction=javascript:alert(1)>x`{=html}",
    "| a |\n|---|\n| `<embed src=x>`{=html} |",
    "note[^1]\n\n[^1]: `<script>x</script>`{=html}",
    "::: note\n```=html\n<base href=\"javascript:/\">\n```\n:::",
    "`<script>x</script>`{= html }",
    "`<script>x</script>`{=HTML}",
]

# Markup that is not raw HTML: URLs and attributes the writer must neutralise in every mode.
MARKUP_VECTORS = [
    "<script>alert(1)</script>",
    "<img src=x onerror=alert(1)>",
    "[x](javascript:alert(1))",
    "[x](JaVaScRiPt:alert(1))",
    "[x](javascript&#58;alert(1))",
    "[x](&#106;avascript:alert(1))",
    "[x](java%0ascript:alert(1))",
    "[x](<javascript:alert(1)>)",
    "[x](vbscript:msgbox(1))",
    "[x](data:text/html;base64,PHNjcmlwdD4=)",
    "[x](DATA:text/html,<script>alert(1)</script>)",
    "[x](file:///etc/passwd)",
    "[x](\u00a0javascript:alert(1))",
    "[x](\ufeffjavascript:alert(1))",
    "[x][r]\n\n[r]: javascript:alert(1)",
    "[x][r]\n\n[r]: <javascript:alert(1)> \"t\\\" onmouseover=\\\"x\"",
    "![x](javascript:alert(1))",
    "![x](data:image/svg+xml,<svg onload=alert(1)>)",
    "a ![x\" onerror=\"alert(1)](y.png) b",
    "<javascript:alert(1)>",
    "<data:text/html,x>",
    "<vbscript:x>",
    "[x](u \"a\\\" onmouseover=\\\"alert(1)\")",
    "[x](https://ok){onclick=\"alert(1)\" onMouseOver=\"x\" formaction=\"y\" srcdoc=\"z\"}",
    "{onclick=\"alert(1)\" style=\"background:url(javascript:alert(1))\"}\npara",
    "[x]{style=\"width:expression(alert(1))\"}",
    "[x]{style=\"width:e\\x\\p\\r\\e\\s\\s\\i\\o\\n(alert(1))\"}",
    "[x]{style=\"background:u/**/rl(x)\"}",
    "[x]{style=\"background:\\75 rl(x)\"}",
    "[x]{style=\"@import 'x'\"}",
    "[x]{href=\"javascript:alert(1)\" src=\"vbscript:x\" data-x=\"javascript:1\"}",
    "[x]{srcset=\"ok.png 1x, data:x 2x\" ping=\"javascript:x\"}",
    "[x]{title='\" onmouseover=\"alert(1)'}",
    "# Head\" onmouseover=\"alert(1)\n\ntext",
    "# Head {#\"><script>}",
    "`</code><script>alert(1)</script>`",
    "$`</span><script>alert(1)</script>`",
    ":script:",
    "@user\" onclick=\"x",
    "- [ ] <script>\n- [x] `</li><script>`",
    "| <script> | `<b>` |\n|---|---|\n| a | b |",
    "![x](javascript:alert(1))\n\n: caption <script>",
    "::: warning\n<script>alert(1)</script>\n:::",
    "term\n: def <iframe>",
    "> [x](javascript:alert(1))\n>\n> > <script>",
    "note^[inline [x](javascript:alert(1)) <script>]",
    "[@key]\n\n[@key]: <script> [x](javascript:y)",
    "*[HTML]: <script>alert(1)</script>\n\nHTML here",
    "{--<script>--}{++<img src=x onerror=y>++}{~~a~><script>~~}{>><script><<}",
    "| a |\n|---|\n| b |\n\n^ <script> caption",
]


@pytest.mark.parametrize("source", RAW_VECTORS + MARKUP_VECTORS)
def test_safe_output_holds_only_what_the_writer_writes(source):
    output = tovel.to_html(source, safe=True)
    assert faults_of(output) == [], output


@pytest.mark.parametrize("source", MARKUP_VECTORS)
def test_urls_and_attributes_are_safe_in_every_mode(source):
    for output in (tovel.to_html(source), tovel.to_html(source, sections=False)):
        assert faults_of(output) == [], output


def test_raw_html_does_pass_without_safe():
    # The check itself sees what it is meant to catch.
    assert faults_of(tovel.to_html("`<script>x</script>`{=html}")) != []
    assert faults_of('<a href=" jav&#x09;ascript:x">') != []
    assert faults_of('<span style="background:U\\52L(x)">') != []


def test_random_combinations_of_vectors():
    rng = random.Random(5)
    wrappers = ["{}", "> {}", "- {}", "1. {}", "| {} |\n|---|\n| x |", "# h\n\n{}",
                "::: note\n{}\n:::", "x[^n]\n\n[^n]: {}", "*{}*", "[{}](u)"]
    vectors = RAW_VECTORS + MARKUP_VECTORS
    for _ in range(200):
        pieces = [rng.choice(wrappers).format(rng.choice(vectors)) for _ in range(rng.randint(1, 3))]
        source = rng.choice(["\n\n", "\n", " "]).join(pieces)
        output = tovel.to_html(source, safe=True)
        assert faults_of(output) == [], (source, output)
