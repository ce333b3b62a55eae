"""The engine's CommonMark parser through its private hooks: the readings the importers rely
on, the places where it keeps the CommonMark reading against the reference reader's faults,
hostile shapes, and the hooks' arguments."""
import threading

import pytest

import md_reference
import tovel

TABLES, FOOTNOTES, STRIKE, TASKS, YAML = 1 << 1, 1 << 2, 1 << 3, 1 << 4, 1 << 7
HEADING_ATTRIBUTES = 1 << 6
MATH = 1 << 10
WIKI = 1 << 15
METADATA_ONLY_AT_START = 1 << 20
IMPORT = TABLES | FOOTNOTES | STRIKE | TASKS | YAML


def events(text, options=0, callback=None):
    return tovel._markdown_events(text, options=options, broken_link_callback=callback)


def kinds(text, options=0):
    return [(kind, payload[0] if isinstance(payload, tuple) else payload)
            for kind, payload, _, _ in events(text, options)]


# --- readings the importers rely on ------------------------------------------------------------

def test_tab_before_closing_hashes_stays_heading_text():
    assert ("text", "h2\t#", 3, 7) in events("## h2\t#\n")
    # A space before the run closes the heading.
    assert [e for e in events("## h2 #\n") if e[0] == "text"] == [("text", "h2", 3, 5)]


@pytest.mark.parametrize("text, lines", [
    ("<div>\nx\n</div>\n", [("html", "<div>\n", 0, 6), ("html", "x\n", 6, 8),
                            ("html", "</div>\n", 8, 15)]),
    # Under CR LF the line and its "\n" are two events and the CR is in neither; an empty
    # line still gives its empty content event.
    ("<pre>\r\n\r\n</pre>", [("html", "<pre>", 0, 5), ("html", "\n", 6, 7), ("html", "", 7, 7),
                             ("html", "\n", 8, 9), ("html", "</pre>", 9, 15)]),
    # Indentation before the first line is a text event with an empty range.
    ("  <div>\n", [("text", "  ", 2, 2), ("html", "<div>\n", 2, 8)]),
])
def test_html_block_lines(text, lines):
    assert [e for e in events(text) if e[0] in ("html", "text")] == lines


@pytest.mark.parametrize("text, markers", [
    ("- [x]\n", [("task_list_marker", True, 2, 5)]),
    ("- [x]", []),
    ("- [ ] a\n", [("task_list_marker", False, 2, 5)]),
    ("* [X]\ty\n", [("task_list_marker", True, 2, 5)]),
])
def test_task_markers_need_what_follows(text, markers):
    assert [e for e in events(text, TASKS) if e[0] == "task_list_marker"] == markers


def test_task_marker_sits_in_the_first_paragraph_of_a_loose_item():
    tight = kinds("- [x] a\n- b\n", TASKS)
    assert tight[:3] == [("start", "list"), ("start", "item"), ("task_list_marker", True)]
    loose = kinds("- [x] a\n\n  b\n", TASKS)
    assert loose[:4] == [("start", "list"), ("start", "item"), ("start", "paragraph"),
                         ("task_list_marker", True)]


def test_end_events_carry_their_start_range():
    stack = []
    for kind, payload, start, end in events("> - *a* [b](/u)\n>\n> | x |\n> |---|\n", IMPORT):
        if kind == "start":
            stack.append((payload[0], start, end))
        elif kind == "end":
            assert stack.pop() == (payload[0], start, end)
    assert not stack


def test_collapsed_reference_range_and_callback_span():
    spans = []

    def callback(start, end, link_type, reference):
        spans.append((start, end, link_type, reference))
        return ("/d", "t")

    got = events("[e][] [f] [g][h]\n", 0, callback)
    starts = [(s, e) for kind, payload, s, e in got if kind == "start" and payload[0] == "link"]
    assert spans == [(0, 3, "collapsed", "e"), (6, 9, "shortcut", "f"), (10, 16, "reference", "h")]
    assert starts == [(s, e) for s, e, _, _ in spans]
    types = [payload[1] for kind, payload, _, _ in got if kind == "start" and payload[0] == "link"]
    assert types == ["collapsed_unknown", "shortcut_unknown", "reference_unknown"]


def test_text_events_are_unmerged_slices():
    got = [e for e in events("a\\*b &amp;x `c` *d e_f\n") if e[0] in ("text", "code")]
    assert got == [("text", "a", 0, 1), ("text", "*b ", 2, 5), ("text", "&", 5, 10),
                   ("text", "x ", 10, 12), ("code", "c", 12, 15), ("text", " ", 15, 16),
                   ("text", "*", 16, 17), ("text", "d e_f", 17, 22)]
    cell = [e for e in events("|a|\n|-|\n|c\\|d|\n", TABLES) if e[0] == "text"]
    assert cell[-2:] == [("text", "c", 9, 10), ("text", "|d", 11, 13)]


def test_list_ranges_start_at_the_first_items_line_start():
    got = events(" 1. a\n 2. b\n")
    assert got[0] == ("start", ("list", 1), 0, 12)
    assert got[1] == ("start", ("item",), 0, 6)


def test_metadata_only_at_the_start():
    text = "---\na: b\n---\n\n---\nc: d\n---\n"
    both = [e for e in kinds(text, YAML) if e == ("start", "metadata_block")]
    assert len(both) == 2
    first = [e for e in kinds(text, YAML | METADATA_ONLY_AT_START) if e[1] == "metadata_block"]
    assert first == [("start", "metadata_block"), ("end", "metadata_block")]
    # Later on, "---" is a thematic break again.
    assert ("rule", None) in kinds(text, YAML | METADATA_ONLY_AT_START)


def test_math_events():
    assert [e for e in events("$a$ $$b$$\n", MATH) if "math" in e[0]] == [
        ("inline_math", "a", 0, 3), ("display_math", "b", 4, 9)]
    assert ('<span class="math math-inline">a&lt;b</span>'
            in tovel._markdown_html("$a<b$", options=MATH))


def test_html_writer_spellings():
    html = tovel._markdown_html("- [x] a\n- [ ] b\n\n| a | b |\n|:-|-:|\n", options=IMPORT)
    assert '<input disabled="" type="checkbox" checked=""/>\n' in html
    assert '<input disabled="" type="checkbox"/>\n' in html
    assert '<th style="text-align: left">' in html and '<th style="text-align: right">' in html


def test_html_writer_escapes_at_every_offset():
    # The escaping reads texts in blocks of several bytes: a special byte is found wherever it
    # falls in or across a block, in short texts and long ones, and in a text's last bytes, and
    # the bytes next to it (its character plus one, "'" after "&", too) stay as they are.
    for length in range(1, 40):
        for at in range(length):
            for special, escaped in (("<", "&lt;"), ("&", "&amp;"), (">", "&gt;")):
                code = "x" * at + special + chr(ord(special) + 1) * (length - at - 1)
                html = tovel._markdown_html(f"`{code}`\n")
                assert html == f"<p><code>{code.replace(special, escaped)}</code></p>\n", code


# --- where the engine keeps the CommonMark reading ----------------------------------------------

@pytest.mark.parametrize("text, fault, check", [
    # A lone CR ends a line: the code block holds one line.
    ("    a\rb\n", "lone-cr",
     lambda got: [e for e in got if e[0] == "text"][0] == ("text", "a", 4, 5)),
    # Inline CDATA may hold "]".
    ("x <![CDATA[a]b]]>\n", "cdata",
     lambda got: ("inline_html", "<![CDATA[a]b]]>", 2, 17) in got),
    # A <script> block ends at any of the four end tags.
    ("<script>\nx</style>\ny\n", "html-end",
     lambda got: [e for e in got if e[0] == "html"] == [("html", "<script>\n", 0, 9),
                                                          ("html", "x</style>\n", 9, 19)]),
    # A tab before ">" is four columns: no block quote marker.
    ("> a\n\t> b\n", "tab-quote", lambda got: ("text", "> b", 5, 8) in got),
    # A heading's trailing tab does not stop "[a]" from closing a reference link.
    ("# [a]\t\n\n[a]: /u\n", "heading-tab-link",
     lambda got: ("start", ("link", "shortcut", "/u", "", "a"), 2, 5) in got),
    # An escaped "[" after a closing "]" opens no link label: "[a]" stays a shortcut link.
    ("x[a]\\[b]\n\n[a]: /u\n[b]: /v\n", "escaped-label",
     lambda got: ("start", ("link", "shortcut", "/u", "", "a"), 1, 4) in got),
    # Inline HTML over a block quote's lines holds no marker, and none of an item's indentation.
    (">.<!--\n>-->\n", "raw-html-container", lambda got: ("inline_html", "<!--\n-->", 2, 11) in got),
    ("* ]<!T\n\t]>\n", "raw-html-container", lambda got: ("inline_html", "<!T\n]>", 3, 10) in got),
    ("- [<!--\n  -->\n", "raw-html-container",
     lambda got: ("inline_html", "<!--\n-->", 3, 13) in got),
    # A backslash line end inside a link's text is a hard break, after "_" too.
    ("[_\\\n]()\n", "link-end-break", lambda got: ("hard_break", None, 2, 4) in got),
])
def test_reference_faults_kept_out(text, fault, check):
    ref = md_reference.reference_events(text)
    assert md_reference.reference_fault(text, ref) == fault
    got = events(text)
    assert got != ref
    assert check(got)


@pytest.mark.parametrize("text", [">>---\n>\n---\n", ">---\n>\n\n>\n---\n"])
def test_metadata_cut_off_in_a_quote_is_a_known_difference(text):
    ref = md_reference.reference_events(text, YAML)
    assert md_reference.reference_fault(text, ref) == "metadata-quote"
    got = tovel._markdown_events(text, options=YAML)
    assert [e for e in got if e[1] and e[1][0] == "metadata_block"] == \
        [e for e in ref if e[1] and e[1][0] == "metadata_block"]


@pytest.mark.parametrize("text", ["a {#i}\\\n=\n", "> b\n> {.c} \\\n> ---\n"])
def test_attribute_block_before_a_final_backslash_stays_text(text):
    ref = md_reference.reference_events(text, HEADING_ATTRIBUTES)
    assert md_reference.reference_fault(text, ref) == "setext-backslash"
    got = tovel._markdown_events(text, options=HEADING_ATTRIBUTES)
    heading = next(e for e in got if e[0] == "start" and e[1][0] == "heading")
    assert heading[1][2:] == (None, (), ())
    assert any(e[1].endswith(("}\\", "} \\")) for e in got if e[0] == "text")


@pytest.mark.parametrize("text", ["```\n```\t", "```\na\n```\t\nb\n", "> ~~~\n> ~~~ \t\n"])
def test_closing_fence_takes_trailing_tabs(text):
    ref = md_reference.reference_events(text)
    assert md_reference.reference_fault(text, ref) == "fence-tab"
    got = events(text)
    assert got != ref
    # The fence closes the block: no code text holds it.
    assert not any(e[0] == "text" and e[1].startswith(("```", "~~~")) for e in got)


@pytest.mark.parametrize("text", [
    "a||\n-|:\n", "a|b\n- -|-\n", "a|b\n-|:- -\n", "a|b\n-:-|-\n", "> a|b\n> ::-|-\n",
    ": |-|\n - -|-|\n* * y\n",
])
def test_delimiter_cells_are_hyphens_between_colons(text):
    # The reference reader makes tables of these; a cell of colons alone, or with colons or
    # spaces between its hyphens, delimits nothing, so the lines stay a paragraph.
    ref = md_reference.reference_events(text, TABLES)
    assert md_reference.reference_fault(text, ref) == "colon-cell"
    got = tovel._markdown_events(text, options=TABLES)
    assert got != ref
    assert not any(e[0] == "start" and e[1][0] == "table" for e in got)


def test_item_after_a_partly_used_tab_starts_on_its_line():
    text = "- > a\n\tbar\n\t* a\n"
    got = events(text)
    assert md_reference.reference_fault(text, md_reference.reference_events(text)) == "tab-item"
    lists = [e for e in got if e[0] == "start" and e[1][0] == "list"]
    assert lists[1][2] == 11  # the tab, not the line end before it


@pytest.mark.parametrize("text, texts, link", [
    ("![[x|y]a]]", "![x|ya]]", ("start", ("link", "shortcut_unknown", "/cb", "T", "x|y"), 2, 7)),
    # With a "|" after the reference the reference loses the reference's text too.
    ("![[v]a|]]", "![va|]]", ("start", ("link", "shortcut_unknown", "/cb", "T", "v"), 2, 5)),
])
def test_wiki_image_around_a_resolved_reference_keeps_its_text(text, texts, link):
    callback = lambda start, end, link_type, reference: ("/cb", "T")  # noqa: E731
    ref = md_reference.reference_events(text, WIKI, callback)
    assert md_reference.reference_fault(text, ref) == "wiki-image"
    got = events(text, WIKI, callback)
    assert "".join(e[1] for e in got if e[0] == "text") == texts
    assert link in got


def test_wiki_link_starting_with_a_footnote_reference_keeps_its_target():
    text = "[[^n][]]\n\n[^n]: x\n"
    options = WIKI | 1 << 2
    assert md_reference.reference_fault(text, md_reference.reference_events(text, options)) == \
        "wiki-footnote"
    assert events(text, options)[1:4] == [
        ("start", ("link", "wiki_link", "^n][", "", ""), 0, 8), ("text", "^n][", 2, 6),
        ("end", ("link",), 0, 8)]


def test_wiki_image_cut_by_its_pipe_keeps_links_whole():
    # A link whose text or end lies before the "|" makes no wiki image.
    for text in ("![[a[v|w](u)]]", "![[a[b](u|v)]]", "![[a[](u|v)]]"):
        ref = md_reference.reference_events(text, WIKI)
        assert md_reference.reference_fault(text, ref) == "cut-link", text
        got = events(text, WIKI)
        assert not any(e[0] == "start" and e[1][0] == "image" for e in got), text
        assert [e[1][1] for e in got if e[0] == "start" and e[1][0] == "link"] == ["inline"]
    assert events("![[a[b](u|v)]]", WIKI)[4:7] == [
        ("start", ("link", "inline", "u|v", "", ""), 4, 12), ("text", "b", 5, 6),
        ("end", ("link",), 4, 12)]
    # An autolink that it cuts stays whole, as the image's text.
    text = "![[a<http://b|c>]]"
    assert md_reference.reference_fault(text, md_reference.reference_events(text, WIKI)) == \
        "cut-link"
    assert events(text, WIKI)[1:6] == [
        ("start", ("image", "wiki_link_pothole", "a<http://b", "", ""), 0, 18),
        ("start", ("link", "autolink", "http://b|c", "", ""), 4, 16),
        ("text", "http://b|c", 5, 15), ("end", ("link",), 4, 16), ("end", ("image",), 0, 18)]


def test_wiki_image_before_a_destination_keeps_its_text():
    text = "![[a]]](u)"
    ref = md_reference.reference_events(text, WIKI)
    assert md_reference.reference_fault(text, ref) == "wiki-image-reclosed"
    got = events(text, WIKI)
    assert got[1:5] == [("start", ("image", "wiki_link", "a", "", ""), 0, 6), ("text", "a", 3, 4),
                        ("end", ("image",), 0, 6), ("text", "]", 6, 7)]
    # As after a wiki link, the first "]" after it is text: an image open before it stays
    # open (the reference closes an empty image from the wiki image's "![" instead).
    text = "![x ![[a]]](u)"
    ref = md_reference.reference_events(text, WIKI)
    assert md_reference.reference_fault(text, ref) == "wiki-image-reclosed"
    got = events(text, WIKI)
    assert [e for e in got if e[0] == "text"] == [("text", "![", 0, 2), ("text", "x ", 2, 4),
                                                  ("text", "a", 7, 8), ("text", "]", 10, 11),
                                                  ("text", "(u)", 11, 14)]


# --- hostile shapes ----------------------------------------------------------------------------

@pytest.mark.parametrize("text", [">" * 100_000 + " a\n", "- " * 100_000 + "a\n",
                                  "1. " * 50_000 + "a\n", "[" * 50_000 + "a" + "]" * 50_000,
                                  "*a " * 50_000, "<!--" * 30_000, "`" * 60_000 + "a"])
def test_deep_and_long_shapes_on_a_small_stack(text):
    results = []

    def work():
        try:
            results.append(len(events(text, IMPORT)))
            results.append(len(tovel._markdown_html(text, options=IMPORT)))
        except BaseException as error:  # pragma: no cover - reported below
            results.append(error)

    previous = threading.stack_size(512 * 1024)
    try:
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert len(results) == 2 and all(isinstance(r, int) for r in results), results


def test_many_definition_labels_each_keep_their_first_definition():
    # Thousands of labels, each new, then again in other spellings: every use finds the first
    # definition of its label, however many came before it.
    n = 3000
    text = "".join(f"[Label  {i}]: /a{i}\n" for i in range(n))
    text += "".join(f"[label {i}]: /b{i}\n" for i in range(0, n, 7))
    text += "\n" + " ".join(f"[x][LABEL {i}]" for i in range(0, n, 13)) + "\n"
    html = tovel._markdown_html(text, options=IMPORT)
    assert html.count("<a ") == len(range(0, n, 13))
    assert all(f'href="/a{i}"' in html for i in range(0, n, 13))
    assert "/b" not in html


# --- the hooks' arguments ------------------------------------------------------------------------

def test_hook_arguments():
    with pytest.raises(TypeError):
        tovel._markdown_events(b"bytes")
    with pytest.raises(TypeError):
        tovel._markdown_events("a", options="tables")
    with pytest.raises(TypeError):
        tovel._markdown_events("a", broken_link_callback=3)
    assert tovel._markdown_events("") == []
    assert tovel._markdown_html("") == ""
    # Unknown option bits are ignored.
    assert tovel._markdown_events("a", options=1 << 30) == tovel._markdown_events("a")


def test_callback_errors_reach_the_caller():
    def failing(*_):
        raise KeyError("boom")

    with pytest.raises(KeyError):
        tovel._markdown_events("[a]\n", broken_link_callback=failing)
    with pytest.raises(TypeError):
        tovel._markdown_events("[a]\n", broken_link_callback=lambda *_: "not a pair")


def test_parse_inside_a_callback_leaves_both_readings_whole():
    # A parse keeps its buffers for the next one on the same thread: one started inside another
    # (from its broken-link callback) must not share them, nor hand back the outer one's.
    outer = "Some *text* and [a] then [b]\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\nlast `line`\n"
    inner = "# Title\n\n- one [c](/u)\n- two **b**\n\n" + "plain words " * 500 + "\n"
    alone = (events(outer, TABLES, lambda *_: ("/d", "")), events(inner, TABLES),
             tovel._markdown_html(inner, options=TABLES))
    seen = []

    def nesting(*_):
        seen.append((events(inner, TABLES), tovel._markdown_html(inner, options=TABLES)))
        return ("/d", "")

    assert events(outer, TABLES, nesting) == alone[0]
    assert len(seen) == 2 and all(got == alone[1:] for got in seen)
    assert tovel._markdown_html(outer, options=TABLES, broken_link_callback=nesting) == \
        tovel._markdown_html(outer, options=TABLES, broken_link_callback=lambda *_: ("/d", ""))


def test_hooks_are_private():
    assert "_markdown_events" in dir(tovel) and "markdown_events" not in dir(tovel)
