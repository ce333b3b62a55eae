"""Normalised document structure, from a Tovel AST and from Markdown read by a CommonMark+GFM
reader (markdown-it-py, a test-only dependency), so that the two can be compared.

The form keeps what a Markdown reader must get back from the writer's output: headings and
their levels, paragraphs, lists (ordered or not, item by item), block quotes, fenced code,
thematic breaks, pipe tables (cells row by row, header first), and inside them the text with
emphasis, strong, strike, links, images, code spans and hard breaks. White space runs count as
one space; inline HTML that is not one of the emphasis tags is not structure.

`from_ast` raises `Unsupported` for constructs Markdown has no native spelling for (the writer
flattens them), so a corpus can be filtered down to what is comparable.
"""
import re
from urllib.parse import unquote

from markdown_it import MarkdownIt


class Unsupported(Exception):
    pass


_GLYPHS = {"en_dash": "\u2013", "em_dash": "\u2014", "ellipsis": "\u2026"}
# Inline kinds whose children are written as text with no structure of their own.
_TRANSPARENT = {"underline", "superscript", "subscript", "highlight", "insert", "delete", "span"}


_DENIED = ("javascript:", "vbscript:", "data:", "file:", "vscode:")
_BIDI = dict.fromkeys([*range(0x202A, 0x202F), *range(0x2066, 0x206A)])


def _href(url):
    """Anchors compare as "#" (the writer rewrites heading ids); denied schemes are blanked."""
    if url.startswith("#"):
        return "#"
    if url.strip().lower().startswith(_DENIED):
        return ""
    return unquote(url)


class _Inlines:
    """Collects inline events, merging text and collapsing white space."""

    def __init__(self):
        self.events = []

    def text(self, value):
        if self.events and self.events[-1][0] == "text":
            self.events[-1] = ("text", self.events[-1][1] + value)
        else:
            self.events.append(("text", value))

    def add(self, event):
        self.events.append(event)

    def nest(self, kind, inner, *extra):
        """Adds a nested run; white space at its edges counts as outside it, where the writer
        moves it."""
        events = inner.events
        if events and events[0][0] == "text" and events[0][1][:1].isspace():
            self.text(" ")
        self.add((kind, *extra, inner.done()))
        if events and events[-1][0] == "text" and events[-1][1][-1:].isspace():
            self.text(" ")

    def done(self):
        out = []
        for event in self.events:
            if event[0] == "text":
                collapsed = " ".join(event[1].split())
                if event[1][:1].isspace() and collapsed:
                    collapsed = " " + collapsed
                if event[1][-1:].isspace() and collapsed and not collapsed.endswith(" "):
                    collapsed += " "
                if not collapsed and event[1]:
                    collapsed = " "
                if collapsed:
                    out.append(("text", collapsed))
            else:
                out.append(event)
        # White space around a hard break is not kept by the writer, nor read by a reader.
        for k, event in enumerate(out):
            if event == ("br",):
                if k > 0 and out[k - 1][0] == "text":
                    out[k - 1] = ("text", out[k - 1][1].rstrip())
                if k + 1 < len(out) and out[k + 1][0] == "text":
                    out[k + 1] = ("text", out[k + 1][1].lstrip())
        # Edges of a block and of a nested run carry no white space.
        if out and out[0][0] == "text":
            out[0] = ("text", out[0][1].lstrip())
        if out and out[-1][0] == "text":
            out[-1] = ("text", out[-1][1].rstrip())
        # "***x***" reads as emphasis around strong whichever of the two the writer nested
        # outside, so both nestings compare as one.
        canonical = []
        for e in out:
            if e == ("text", ""):
                continue
            if e[0] == "strong" and len(e[1]) == 1 and e[1][0][0] == "em":
                e = ("em", (("strong", e[1][0][1]),))
            canonical.append(e)
        return tuple(canonical)


# ---------------------------------------------------------------------------------------------
# From the AST.


def _ast_inlines(nodes, sink, in_link=False):
    for node in nodes:
        kind = node["type"]
        if kind in ("text", "escaped_text"):
            sink.text(node["value"])
        elif kind == "smart_punctuation":
            glyph = node.get("glyph") or _GLYPHS.get(node["kind"])
            if glyph is None:
                raise Unsupported(node["kind"])
            sink.text(glyph)
        elif kind == "soft_break":
            sink.text(" ")
        elif kind == "hard_break":
            sink.add(("br",))
        elif kind == "code":
            if "\n" in node["value"] or "\t" in node["value"] or not node["value"].strip():
                raise Unsupported("code span written as HTML")
            sink.add(("code", node["value"]))
        elif kind in ("emphasis", "strong", "strike"):
            inner = _Inlines()
            _ast_inlines(node["children"], inner, in_link)
            sink.nest({"emphasis": "em", "strong": "strong", "strike": "del"}[kind], inner)
        elif kind == "link" and in_link:
            # A link inside link text is written as its text.
            _ast_inlines(node["children"], sink, in_link)
        elif kind == "link":
            if not node["href"]:
                raise Unsupported("unresolved reference")
            inner = _Inlines()
            _ast_inlines(node["children"], inner, True)
            sink.add(("link", _href(node["href"]), inner.done()))
        elif kind == "autolink":
            inner = _Inlines()
            inner.text(node["text"])
            sink.add(("link", _href(node["href"]), inner.done()))
        elif kind == "image":
            if not node["src"]:
                raise Unsupported("unresolved reference")
            sink.add(("img", _href(node["src"]), " ".join(node.get("alt", "").split())))
        elif kind in _TRANSPARENT:
            _ast_inlines(node["children"], sink, in_link)
        elif kind == "substitution":
            _ast_inlines(node["old"], sink, in_link)
            _ast_inlines(node["new"], sink, in_link)
        elif kind == "mention":
            sink.text("@" + node["user"])
        elif kind == "symbol":
            sink.text(":" + node["name"] + ":")
        elif kind == "non_breaking_space":
            sink.text("\u00a0")
        elif kind == "math":
            fence = "$$" if node.get("display") else "$"
            sink.text(fence + node["content"] + fence)
        else:
            raise Unsupported(kind)


def _ast_inline_list(nodes):
    sink = _Inlines()
    _ast_inlines(nodes, sink)
    return sink.done()


def _ast_blocks(blocks):
    out = []
    for block in blocks:
        kind = block["type"]
        if kind == "heading":
            out.append(("h", block["level"], _ast_inline_list(block["children"])))
        elif kind == "paragraph":
            inlines = _ast_inline_list(block["children"])
            if inlines:
                out.append(("p", inlines))
        elif kind == "list":
            if any("checked" in item for item in block["items"]):
                raise Unsupported("task list")
            items = tuple(tuple(_ast_blocks(item["children"])) for item in block["items"])
            out.append(("ol" if block["ordered"] else "ul", items))
        elif kind == "block_quote":
            out.append(("quote", tuple(_ast_blocks(block["children"]))))
        elif kind == "code_block":
            content = block["content"].translate(_BIDI)
            if content and not content.endswith("\n"):
                content += "\n"
            out.append(("code", content))
        elif kind == "thematic_break":
            out.append(("hr",))
        elif kind == "table":
            out.append(_ast_table(block))
        elif kind == "image":
            out.append(("p", (("img", _href(block["src"]), " ".join(block.get("alt", "").split())),)))
        elif kind == "comment":
            pass
        elif kind in ("div", "admonition", "directive", "line_block") and not (
            kind == "admonition" and block.get("kind") == "list-table"
        ):
            # Written as their children, after a strong title and a strong label.
            if block.get("title"):
                out.append(("p", (("strong", _ast_inline_list(block["title"])),)))
            if block.get("label"):
                out.append(("p", (("strong", (("text", block["label"]),)),)))
            out.extend(_ast_blocks(block["children"]))
        else:
            raise Unsupported(kind)
    return out


def _ast_table(block):
    rows = []
    header = None
    for row in block["rows"]:
        cells = row["cells"]
        if any("blocks" in cell or "span" in cell for cell in cells):
            raise Unsupported("table cell with blocks or spans")
        texts = tuple(_ast_inline_list(cell.get("children", [])) for cell in cells)
        is_header = any(c.get("header") for c in cells) and all(c.get("header") for c in cells)
        if is_header and header is None:
            header = texts
        else:
            rows.append(texts)
    if block.get("caption"):
        raise Unsupported("table caption")
    width = max((len(r) for r in rows + ([header] if header else [])), default=0)
    if header is None:
        header = ((),) * width
    pad = lambda r: r + ((),) * (width - len(r))
    return ("table", pad(header), tuple(pad(r) for r in rows))


def from_ast(document):
    """The normalised structure of a document in AST JSON form (as `tovel.parse` gives it)."""
    if document.get("footnotes") or document.get("frontmatter"):
        raise Unsupported("notes or front matter")
    return tuple(_ast_blocks(document["children"]))


# ---------------------------------------------------------------------------------------------
# From Markdown.

_READER = MarkdownIt("commonmark", {"html": True}).enable(["table", "strikethrough"])
_HTML_EMPHASIS = {"em": "em", "strong": "strong", "del": "del"}
_TAG = re.compile(r"<(/?)(em|strong|del)(\s[^>]*)?>")


def _alt(token):
    """An image's alternative text as a reader renders it: the text of its parsed children."""
    parts = []
    for child in token.children or []:
        if child.type in ("text", "code_inline"):
            parts.append(child.content)
        elif child.type == "image":
            parts.append(_alt(child))
        elif child.type in ("softbreak", "hardbreak"):
            parts.append(" ")
    return "".join(parts)


def _md_inlines(tokens):
    stack = [(None, _Inlines(), None)]

    def close(kind):
        opened, sink, extra = stack.pop()
        assert opened == kind, (opened, kind)
        event = (kind, extra, sink.done()) if kind == "link" else (kind, sink.done())
        stack[-1][1].add(event)

    for token in tokens:
        sink = stack[-1][1]
        t = token.type
        if t == "text":
            sink.text(token.content)
        elif t == "softbreak":
            sink.text(" ")
        elif t == "hardbreak":
            sink.add(("br",))
        elif t == "code_inline":
            sink.add(("code", token.content))
        elif t in ("em_open", "strong_open", "s_open"):
            stack.append(({"em_open": "em", "strong_open": "strong", "s_open": "del"}[t], _Inlines(), None))
        elif t in ("em_close", "strong_close", "s_close"):
            close({"em_close": "em", "strong_close": "strong", "s_close": "del"}[t])
        elif t == "link_open":
            stack.append(("link", _Inlines(), _href(token.attrGet("href") or "")))
        elif t == "link_close":
            close("link")
        elif t == "image":
            sink.add(("img", _href(token.attrGet("src") or ""), " ".join(_alt(token).split())))
        elif t == "html_inline":
            tag = token.content
            if tag in ("<br>", "<br><!---->"):
                sink.add(("br",))
            elif tag in ('<del class="critic-delete">', "<ins>"):
                stack.append(("wrap", _Inlines(), None))
            elif tag in ("</del>", "</ins>") and stack[-1][0] == "wrap":
                _, inner, _ = stack.pop()
                for event in inner.events:
                    if event[0] == "text":
                        stack[-1][1].text(event[1])
                    else:
                        stack[-1][1].add(event)
            elif match := _TAG.fullmatch(tag):
                kind = _HTML_EMPHASIS[match.group(2)]
                if match.group(1):
                    close(kind)
                else:
                    stack.append((kind, _Inlines(), None))
            # Any other tag (underline, comments, ...) carries no structure here.
        else:
            raise AssertionError(f"unexpected inline token {t}")
    assert len(stack) == 1, stack
    return stack[0][1].done()


def _md_blocks(tokens, i, end_type):
    out = []
    while i < len(tokens):
        token = tokens[i]
        t = token.type
        if t == end_type:
            return out, i + 1
        if t == "heading_open":
            out.append(("h", int(token.tag[1]), _md_inlines(tokens[i + 1].children)))
            i += 3
        elif t == "paragraph_open":
            inlines = _md_inlines(tokens[i + 1].children)
            if inlines:
                out.append(("p", inlines))
            i += 3
        elif t in ("bullet_list_open", "ordered_list_open"):
            close = t.replace("open", "close")
            items = []
            i += 1
            while tokens[i].type != close:
                assert tokens[i].type == "list_item_open", tokens[i].type
                item, i = _md_blocks(tokens, i + 1, "list_item_close")
                items.append(tuple(item))
            out.append(("ol" if t.startswith("ordered") else "ul", tuple(items)))
            i += 1
        elif t == "blockquote_open":
            inner, i = _md_blocks(tokens, i + 1, "blockquote_close")
            out.append(("quote", tuple(inner)))
        elif t == "fence":
            out.append(("code", token.content))
            i += 1
        elif t == "hr":
            out.append(("hr",))
            i += 1
        elif t == "table_open":
            header, rows, i = _md_table(tokens, i + 1)
            out.append(("table", header, rows))
        else:
            raise AssertionError(f"unexpected block token {t} at {token.map}")
    return out, i


def _md_table(tokens, i):
    header = None
    rows = []
    row = None
    while tokens[i].type != "table_close":
        t = tokens[i].type
        if t == "tr_open":
            row = []
        elif t == "tr_close":
            if header is None:
                header = tuple(row)
            else:
                rows.append(tuple(row))
        elif t == "inline":
            row.append(_md_inlines(tokens[i].children))
        i += 1
    return header, tuple(rows), i + 1


def from_markdown(text):
    """The normalised structure of Markdown text as the reader sees it."""
    blocks, _ = _md_blocks(_READER.parse(text), 0, None)
    return tuple(blocks)
