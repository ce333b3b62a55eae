"""The reference reader's events in the form of `tovel._markdown_events`, for the tests that
compare the engine's CommonMark parser with it.

`reference_events(text, options, callback)` runs the reference reader with the same option
bits (the engine's bit values equal the reference's) and turns each of its events into a
(kind, payload, start, end) tuple as the engine's hook writes them.
"""
import re

import pyromark

# The engine's own bits that the reference reader lacks.
ENGINE_ONLY_BITS = 1 << 20

_CAMEL = re.compile(r"(?<!^)(?=[A-Z])")


def _snake(name):
    return _CAMEL.sub("_", name).lower()


_LEVELS = {"H1": 1, "H2": 2, "H3": 3, "H4": 4, "H5": 5, "H6": 6}


def _start_payload(tag):
    if isinstance(tag, str):
        return (_snake(tag),)
    (name, value), = tag.items()
    if name == "Heading":
        attrs = tuple((k, v) for k, v in value["attrs"])
        return ("heading", _LEVELS[value["level"]], value["id"], tuple(value["classes"]), attrs)
    if name == "BlockQuote":
        return ("block_quote",) if value is None else ("block_quote", _snake(value))
    if name == "CodeBlock":
        return ("code_block", None) if value == "Indented" else ("code_block", value["Fenced"])
    if name == "List":
        return ("list", value)
    if name == "FootnoteDefinition":
        return ("footnote_definition", value)
    if name == "Table":
        return ("table", tuple(a.lower() for a in value))
    if name in ("Link", "Image"):
        link_type = value["link_type"]
        if isinstance(link_type, dict):  # {"WikiLink": {"has_pothole": bool}}
            link_type = "wiki_link_pothole" if link_type["WikiLink"]["has_pothole"] else "wiki_link"
        else:
            link_type = _snake(link_type)
        return (_snake(name), link_type, value["dest_url"], value["title"], value["id"])
    if name == "MetadataBlock":
        return ("metadata_block", "yaml" if value == "YamlStyle" else "pluses")
    raise ValueError(f"unknown start tag {tag!r}")


def _end_payload(tag):
    if isinstance(tag, str):
        return (_snake(tag),)
    (name, value), = tag.items()
    if name == "Heading":
        return ("heading", _LEVELS[value])
    if name == "List":
        return ("list", value)
    if name == "BlockQuote":
        return ("block_quote",) if value is None else ("block_quote", _snake(value))
    if name == "MetadataBlock":
        return ("metadata_block", "yaml" if value == "YamlStyle" else "pluses")
    return (_snake(name),)


def convert(event, span):
    start, end = span["start"], span["end"]
    if isinstance(event, str):
        return (_snake(event), None, start, end)
    (kind, value), = event.items()
    if kind == "Start":
        return ("start", _start_payload(value), start, end)
    if kind == "End":
        return ("end", _end_payload(value), start, end)
    return (_snake(kind), value, start, end)


def _reference_callback(callback):
    if callback is None:
        return None

    def call(link):
        answer = callback(link["span"]["start"], link["span"]["end"], _snake(link["link_type"]),
                          link["reference"])
        return answer

    return call


def reference_events(text, options=0, callback=None):
    return [convert(e, r) for e, r in pyromark.events_with_range(
        text, options=options & ~ENGINE_ONLY_BITS, merge_text=False,
        broken_link_callback=_reference_callback(callback))]


def reference_html(text, options=0):
    return pyromark.html(text, options=options & ~ENGINE_ONLY_BITS)


def spec_examples(path):
    """The examples of a CommonMark specification text: (number, section, markdown, html)."""
    examples = []
    section = ""
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    fence = "`" * 32 + " example"
    while i < len(lines):
        line = lines[i]
        if line.startswith("#") and not line.startswith("#####"):
            section = line.lstrip("#").strip()
        if line.startswith(fence):
            i += 1
            md = []
            while lines[i] != ".":
                md.append(lines[i])
                i += 1
            i += 1
            html = []
            while lines[i] != "`" * 32:
                html.append(lines[i])
                i += 1
            examples.append((len(examples) + 1, section, "".join(l + "\n" for l in md)
                             .replace("\u2192", "\t"),
                             "".join(l + "\n" for l in html).replace("\u2192", "\t")))
        i += 1
    return examples


_TYPE1 = ("script", "pre", "style", "textarea")
_CONTAINERS = ("block_quote", "item", "footnote_definition", "definition_list_definition")
_CLOSER_THEN_TAB = re.compile(r"\][ \t]+\Z")
_TAB_QUOTE = re.compile(r"(?m)^[ \t]*\t[ \t]*>")
_DELIMITER_ROW = re.compile(r"[ \t|:-]*[:-][ \t|:-]*\|[ \t|:-]*")
_DELIMITER_CELL = re.compile(r":?-+:?")
_FENCE_THEN_TAB = re.compile(r"(?m)^ {0,3}(?:`{3,}|~{3,})[ \t]*\t[ \t]*$")


def reference_fault(text, ref):
    """The name of a known fault of the reference reader that `text` runs into, or None.

    The engine keeps the CommonMark reading in these places (its parser header lists them):
    - "cdata": inline `<![CDATA[...]]>` holding a "]" is not raw HTML to the reference;
    - "html-end": a `<pre>`, `<script>`, `<style>` or `<textarea>` HTML block ends at any of
      their four end tags, not only at its own;
    - "tab-quote": a tab before ">" is four columns, too many for a block quote marker;
    - "tab-item": an item after a partly used tab starts on its own line, not on the line end
      before it;
    - "lone-cr": a lone carriage return ends a line;
    - "heading-tab-link": in an ATX heading ending in a tab, a "]" right before the trailing
      white space closes no link;
    - "wiki-image": a wiki image "![[...]]" around a reference that the callback resolved
      drops the text before the reference's closing bracket (with a "|", the reference too);
    - "escaped-label": "]" followed by an escaped "\\[" reads that bracket as opening a link
      label (a footnote reference or shortcut link before it is lost);
    - "metadata-quote": a metadata block opened inside a block quote (the reference opens one
      there only when a closing line lies outside the quote, and cuts it off where the quote
      ends); the ranges of the quotes around it can differ where a line blank in its container
      ends them;
    - "fence-tab": a closing code fence followed by a tab is read as code, and the block goes
      on (CommonMark lets spaces or tabs follow a closing fence);
    - "colon-cell": a table delimiter row whose later cell holds colons and no hyphen, or any
      of whose cells holds colons or spaces between its hyphens ("- -", "-:-"), makes a table
      (a delimiter cell is hyphens with at most a colon at either end);
    - "raw-html-container": inline HTML that goes on over a line of a container copies that
      line's block quote marker, or the indentation (a tab in part) the container took, into
      its text;
    - "link-end-break": a backslash line end after a delimiter run at the end of a link's text
      is a text "\\" (covering the line end), not a hard break;
    - "wiki-image-reclosed": a "]" with a destination after a wiki image "![[...]]" (or after
      a wiki link in an image's text) closes an image that holds nothing: the wiki link and
      the text before it are lost (before a reference, the image holds the wiki target);
    - "wiki-footnote": a wiki link "[[^n]...]]" that starts with a footnote reference loses it
      and the text before the next bracket (its target starts after them);
    - "cut-link": a link or autolink in a wiki image (an autolink in a wiki link) that the
      "|" cuts is kept with its range starting after the "|", after its own text or inside it
      (the engine makes no wiki image of a cut link, and keeps a cut autolink whole);
    - "setext-backslash": with heading attributes, a setext heading whose last line ends in a
      backslash takes the attribute block before it, the backslash staying as text after it
      (the attribute block is not at the heading's end; an ATX heading keeps it all as text).
    """
    lowered = text.lower()
    at = lowered.find("<![cdata[")
    while at >= 0:
        end = lowered.find("]]>", at)
        if end < 0:
            break
        if "]" in lowered[at + 9:end]:
            return "cdata"
        at = lowered.find("<![cdata[", end)
    starts = [name for name in _TYPE1 if "<" + name in lowered]
    if starts and any("</" + name + ">" in lowered for name in _TYPE1 if name not in starts):
        return "html-end"
    if len(starts) > 1 and any("</" + name + ">" in lowered for name in starts):
        return "html-end"
    if _TAB_QUOTE.search(text):
        return "tab-quote"
    data = text.encode()
    for kind, payload, start, end in ref:
        if kind == "start" and payload[0] in ("item", "list") and start < len(data) and \
                data[start:start + 1] in (b"\n", b"\r"):
            return "tab-item"
    if re.search(r"\r(?!\n)", text):
        return "lone-cr"
    for kind, payload, start, end in ref:
        if kind == "text" and _CLOSER_THEN_TAB.match(payload) and "\t" in payload:
            return "heading-tab-link"
    for index, (kind, payload, start, end) in enumerate(ref[:-1]):
        if kind == "start" and payload[0] == "image" and payload[1] == "wiki_link" and \
                ref[index + 1][2] != start + 3:
            return "wiki-image"
        # The target stands right after "![[" (its first line, the rest after a line end).
        target = payload[2].split("\n")[0].encode() if kind == "start" and \
            payload[0] == "image" and payload[1] == "wiki_link_pothole" else None
        if target is not None and data[start + 3:start + 3 + len(target)] != target:
            return "wiki-image"
        if kind == "start" and payload[0] == "link" and payload[1].startswith("wiki") and \
                "[^" in text:
            target = payload[2].split("\n")[0].encode()
            if data[start + 2:start + 2 + len(target)] != target:
                return "wiki-footnote"
    if "]\\[" in text:
        return "escaped-label"
    for index, (kind, payload, start, end) in enumerate(ref[:-1]):
        if kind == "start" and payload[0] == "image" and ref[index + 1][0] == "end" and \
                b"[[" in data[start:end]:
            return "wiki-image-reclosed"
        if kind == "start" and payload[0] == "image" and not payload[1].startswith("wiki") and \
                data[start:start + 3] == b"![[" and (ref[index + 1][2] > start + 3 or
                                                    b"]]" in data[start + 3:end - 1]):
            return "wiki-image-reclosed"
    opened = []
    for kind, payload, start, end in ref:
        if "[[" in text and ((opened and start < opened[-1]) or (
                kind == "start" and payload[0] == "link" and data[start:start + 1] not in b"[<")):
            return "cut-link"
        if kind == "start":
            opened.append(start)
        elif kind == "end":
            opened.pop()
    depth = 0
    for kind, payload, start, end in ref:
        if kind in ("start", "end") and payload[0] in _CONTAINERS:
            depth += 1 if kind == "start" else -1
        if kind == "inline_html" and ("\n>" in payload or "\n\t" in payload or
                                      (depth and "\n " in payload)):
            return "raw-html-container"
        if kind == "text" and payload == "\\" and end - start > 1:
            return "link-end-break"
    for line in text.splitlines():
        if _DELIMITER_ROW.fullmatch(line) and any(
                cell.strip(" \t") in (":", "::") for cell in line.strip(" \t|").split("|")[1:]):
            return "colon-cell"
    quotes = 0
    for kind, payload, start, end in ref:
        if kind in ("start", "end") and payload[0] == "block_quote":
            quotes += 1 if kind == "start" else -1
        elif kind == "start" and payload[0] == "metadata_block" and quotes:
            return "metadata-quote"
    in_fence = False
    for kind, payload, start, end in ref:
        if kind in ("start", "end") and payload[0] == "code_block":
            in_fence = kind == "start" and payload[1] is not None
        elif in_fence and kind == "text" and _FENCE_THEN_TAB.search(payload):
            return "fence-tab"
    data = text.encode()
    heading_attributes = False
    last_text = None
    for kind, payload, start, end in ref:
        if kind == "start" and payload[0] == "heading":
            heading_attributes = bool(payload[2] or payload[3] or payload[4])
            last_text = None
        elif kind == "text":
            last_text = (payload, end)
        elif kind == "end" and payload[0] == "heading" and heading_attributes and \
                last_text and last_text[0] == "\\" and data[last_text[1]:last_text[1] + 1] in (
                    b"\n", b"\r"):
            return "setext-backslash"
    for kind, payload, start, end in ref:
        if kind != "start" or payload[0] != "table":
            continue
        head_end = data.find(b"\n", start)
        row_end = data.find(b"\n", head_end + 1) if head_end >= 0 else -1
        row = data[head_end + 1:row_end if row_end >= 0 else len(data)].decode(errors="replace")
        cells = [cell.strip(" ") for cell in row.lstrip(" \t>").strip(" ").strip("|").split("|")]
        if any(cell and not _DELIMITER_CELL.fullmatch(cell) for cell in cells):
            return "colon-cell"
    return None
