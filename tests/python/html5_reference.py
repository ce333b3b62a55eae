"""The reference side of the HTML parser tests: html5lib's tree in the test-suite line format.

`reference_tree(text, scripting)` parses with html5lib (element tree builder, HTML elements
without a namespace) and writes the tree the way `tovel._html_tree` does: "| " and two
spaces per level, `<svg name>` / `<math name>` for foreign elements, attributes one level
deeper sorted by displayed name (`xlink href` for namespaced ones), `content` above a
template's contents, texts in quotes with adjacent texts merged, `<!-- text -->` comments and
`<!DOCTYPE name>` doctypes. html5lib keeps template contents as children; they go under
`content` here.

`soup(rng, ...)` makes random documents for the differential tests. Its vocabulary leaves out
what html5lib still parses by an older version of the standard (see DEVIATIONS and the header
of src/html5/parser.h); those cases are compared with the standard's trees in their own table.
"""

from __future__ import annotations

import random
import re
import xml.etree.ElementTree as ET

import html5lib

_BUILDER = html5lib.getTreeBuilder("etree", fullTree=True)
_FOREIGN = {"http://www.w3.org/2000/svg": "svg", "http://www.w3.org/1998/Math/MathML": "math"}
_ATTRIBUTE_NAMESPACES = {
    "http://www.w3.org/1999/xlink": "xlink",
    "http://www.w3.org/XML/1998/namespace": "xml",
    "http://www.w3.org/2000/xmlns/": "xmlns",
}


def _split(name: str) -> tuple[str | None, str]:
    if name.startswith("{"):
        namespace, _, local = name[1:].partition("}")
        return namespace, local
    return None, name


def reference_tree(text: str, scripting: bool = True) -> str:
    parser = html5lib.HTMLParser(tree=_BUILDER, namespaceHTMLElements=False)
    root = parser.parse(text, scripting=scripting)
    items: list[tuple[int, str, bool]] = []  # depth, line body, is text

    def add_text(value: str, depth: int) -> None:
        if items and items[-1][2] and items[-1][0] == depth:
            items[-1] = (depth, items[-1][1] + value, True)
        else:
            items.append((depth, value, True))

    def walk(element, depth: int) -> None:
        if element.text:
            add_text(element.text, depth)
        for child in element:
            if child.tag is ET.Comment:
                items.append((depth, f"<!-- {child.text} -->", False))
            elif child.tag == "<!DOCTYPE>":
                public, system = child.get("publicId") or "", child.get("systemId") or ""
                ids = f' "{public}" "{system}"' if public or system else ""
                items.append((depth, f"<!DOCTYPE {child.text or ''}{ids}>", False))
            else:
                namespace, local = _split(child.tag)
                name = f"{_FOREIGN[namespace]} {local}" if namespace in _FOREIGN else local
                items.append((depth, f"<{name}>", False))
                attributes = []
                for key, value in child.attrib.items():
                    space, attribute = _split(key)
                    prefix = _ATTRIBUTE_NAMESPACES.get(space)
                    attributes.append((f"{prefix} {attribute}" if prefix else attribute, value))
                for key, value in sorted(attributes):
                    items.append((depth + 1, f'{key}="{value}"', False))
                if name == "template":
                    items.append((depth + 1, "content", False))
                    walk(child, depth + 2)
                else:
                    walk(child, depth + 1)
            if child.tail:
                add_text(child.tail, depth)

    walk(root, 0)
    return "".join(
        "| " + "  " * depth + (f'"{body}"' if is_text else body) + "\n"
        for depth, body, is_text in items
    )


# Tags html5lib still treats by an older standard (special elements, templates, frameset text,
# ruby end tags, textarea) or knows under another meaning (isindex).
DEVIATIONS = ("template", "search", "isindex", "main", "summary", "figcaption", "hgroup",
              "dialog", "frameset", "rb", "rp", "rt", "rtc", "textarea")

# Elements whose start tag makes html5lib close another element through its own end tag code,
# which switches foster parenting off: after a `table` they go elsewhere than the standard says.
_IMPLICIT_CLOSERS = {"option", "optgroup", "li", "dd", "dt", "button", "nobr", "address",
                     "article", "aside", "blockquote", "center", "details", "dir", "div", "dl",
                     "fieldset", "figure", "footer", "header", "menu", "nav", "ol", "p",
                     "section", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing",
                     "form", "hr", "xmp", "plaintext", "table", "a"}

# Below these, html5lib lets an end tag pass the (special) foreign element to an outer one.
_INTEGRATION_POINTS = {"title", "desc", "foreignobject", "mi", "mo", "mn", "ms", "mtext",
                       "annotation-xml"}

_FORMATTING = {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
               "strong", "tt", "u"}
_VOID = {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
         "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"}

# What a table holds in place; any other start tag after a table is foster-parented.
_TABLE_CONTENT = {"table", "caption", "colgroup", "col", "tbody", "thead", "tfoot", "tr", "td",
                  "th", "style", "script", "input", "form"}

_TAGS = (
    "a abbr address applet area article aside b base basefont bgsound big blockquote body br "
    "button caption center code col colgroup dd details dir div dl dt em embed fieldset "
    "figure font footer form frame h1 h2 h3 h4 h5 h6 head header hr html i iframe image img "
    "input keygen label li link listing marquee menu meta nav nobr noembed noframes noscript "
    "object ol optgroup option p param plaintext pre ruby s samp script section select small "
    "source span strike strong style sub sup table tbody td tfoot th thead title tr track tt u "
    "ul var wbr xmp math svg mi mo mn ms mtext annotation-xml mglyph malignmark foreignObject "
    "desc g circle clippath x-foo custom"
).split()
_COMMON = "div p span b i a table tr td li ul svg math select option em font".split()
_ATTRIBUTES = ["id", "class", "href", "type", "color", "face", "size", "encoding", "xlink:href",
               "xml:lang", "xmlns", "xmlns:xlink", "definitionurl", "viewbox", "DATA-X", "on",
               "hidden", "value"]
_VALUES = ["", "x", "hidden", "text/html", "application/xhtml+xml", "a b", "&amp;", "&lt;x",
           "1&2", "&notit;", '"q"', "'", "&amp=x", "&notin;"]
_TEXTS = ["x", " ", "\n", "\t", "hello world", "&amp;", "&lt;", "&gt", "&notin;", "&notit;",
          "&#65;", "&#x0;", "&#128;", "&#xD800;", "&#1114112;", "&", "&#", "&#x;", "&AMP",
          "a\0b", "\0", "\r\n", "\r", "]]>", "<", ">", "&nbsp;", "\u00e9", "\U0001F600", "--",
          "&copy", "&amp;=", "  \n  ", "\f", "&#13;", "&#x80;"]
_MARKUP = ["<!--", "<!-- c -->", "<!---->", "<!-->", "--!>", "-->", "<!--<!--", "<?pi x?>",
           "<!x>", "</>", "</ x>", "<![CDATA[a]]>", "<![CDATA[", "<![cdata[x]]>", "<", "</",
           "<a", "<a b", "<a b=", "<a b='", "<!", "<!-", "&", "<br/>", "</br>", "</p>",
           "<script>", "</script>", "<!--<script>", "<style>", "</style>", "<title>",
           "</title>", "<xmp>", "<noscript>", "</noscript>", "<iframe>", "<plaintext>"]
_DOCTYPES = ["<!DOCTYPE html>", '<!doctype html public "-//W3C//DTD HTML 4.01 Transitional//EN">',
             "<!DOCTYPE>", "<!DOCTYPE x SYSTEM 'y'>", '<!DOCTYPE html PUBLIC "-//IETF//DTD HTML//">']


def _attributes(rng: random.Random) -> str:
    out = []
    for _ in range(rng.choice([0, 0, 0, 1, 1, 2, 3])):
        name, value = rng.choice(_ATTRIBUTES), rng.choice(_VALUES)
        quote = rng.choice(['"', "'", ""])
        if quote == "" and (value == "" or any(c in value for c in " \"'")):
            quote = '"'
        out.append(f" {name}" if rng.random() < 0.1 else f" {name}={quote}{value.replace(quote, '') if quote else value}{quote}")
    return "".join(out)


def soup(rng: random.Random, pieces: int | None = None, tags=_TAGS, common=_COMMON) -> str:
    """A random document html5lib parses as the current standard does.

    Doctypes come only first; after a `table` start tag no implicit closer follows, nor white
    space or a comment once an element was foster-parented (html5lib holds all text of a table
    back as table text, even when the current node is not a table element); no `</p>` or `</br>` once SVG or MathML opened, and no end
    tag at all once an integration point opened inside them, nor an `a` or `nobr` start tag
    (html5lib's adoption agency looks past them), nor text holding U+0000 (which html5lib
    replaces in a CDATA section there); no `hr` once `select` opened; no tag right after a
    `pre` or `listing` start tag, nor a reference or U+0000 (html5lib drops the line feed after
    those); no end tag of a
    formatting element (nor `a` or `nobr` start tag) once four elements opened after its first
    start tag (html5lib's adoption agency gives up after three elements between the formatting
    element and the block that follows it, where the standard goes on); no U+0000 right after
    "<!--" or "<!---" (html5lib mishandles it)."""
    out = [rng.choice(_DOCTYPES)] if rng.random() < 0.3 else []
    state = {"table": False, "fostered": False, "foreign": False, "select": False,
             "integration": False, "starts": 0}
    first_start: dict[str, int] = {}  # formatting element name: `starts` at its first start tag

    def accept(piece: str) -> bool:
        """Whether `piece` keeps the document comparable; records the tags it opens."""
        lower = piece.lower()
        if out and out[-1].lower().startswith(("<pre", "<listing")) and piece[:1] in "<&\0":
            return False
        recent = "".join(out[-3:]) + piece
        if "<!--\0" in recent or "<!---\0" in recent:
            return False  # html5lib mishandles U+0000 right after "<!--" or "<!---"
        tag = re.match(r"<(/?)([a-z][^\s/>]*)", lower)
        if tag is None:
            if state["integration"] and "\0" in piece:
                return False
            blank = piece.replace("&#13;", "\r").strip(" \t\n\f\r") == ""
            if state["fostered"] and ((blank and piece) or piece.startswith(("<!", "<?", "</"))):
                return False
            return True
        closing, name = tag.group(1) == "/", tag.group(2)
        if name in DEVIATIONS:
            return False
        if closing and (state["integration"] or (state["foreign"] and name in ("p", "br"))):
            return False
        if not closing and state["table"] and name in _IMPLICIT_CLOSERS:
            return False
        if not closing and state["select"] and name == "hr":
            return False
        if not closing and state["integration"] and name in ("a", "nobr"):
            return False
        if name in _FORMATTING and (closing or name in ("a", "nobr")) and \
                state["starts"] - first_start.get(name, state["starts"]) >= 4:
            return False
        if not closing:
            if name not in _VOID:
                state["starts"] += 1
            if name in _FORMATTING:
                first_start.setdefault(name, state["starts"])
            state["fostered"] |= state["table"] and name not in _TABLE_CONTENT
            state["table"] |= name == "table"
            state["integration"] |= state["foreign"] and name in _INTEGRATION_POINTS
            state["foreign"] |= name in ("svg", "math")
            state["select"] |= name == "select"
        return True

    for _ in range(pieces or rng.randint(1, 30)):
        roll = rng.random()
        if roll < 0.5:
            name = rng.choice(common) if rng.random() < 0.4 else rng.choice(tags)
            if rng.random() < 0.2:
                name = name.upper()
            if roll >= 0.32:
                piece = f"</{name}>"
            else:
                piece = f"<{name}{_attributes(rng)}{'/' if rng.random() < 0.08 else ''}>"
        elif roll < 0.82:
            piece = rng.choice(_TEXTS)
        else:
            piece = rng.choice(_MARKUP)
        if accept(piece):
            out.append(piece)
    return "".join(out)
