"""from_markdown: Markdown into canonical Tovel with the migration report beside it.

Results are compared through tovel.parse of the written source; exact texts only where the
report's wording is fixed.
"""
import json

import pytest

import tovel

LANGUAGE_LOSS = 'Dropped code-block language "{x}"; Tovel cannot spell this language token.'
EMPTY_LINK_LOSS = "Dropped a link with an empty destination; retained its label and title."
ORDERED_TASK_LOSS = (
    "An ordered task item is not spellable as a Tovel task item; the checkbox marker was kept as "
    "text"
)
UNVERIFIED = {
    "code": "fidelity-unverified",
    "message": "Markdown construct assessment is incomplete.",
    "severity": "warning",
    "fidelity": "dropped",
    "confidence": "fallback",
}
VERIFIED = {
    "code": "literal-text-verified",
    "message": "Verified the complete input as literal text.",
    "severity": "info",
    "fidelity": "preserved",
    "confidence": "exact",
    "path": "line:1",
}


def diagnostics(source):
    return tovel.from_markdown(source)["report"]["diagnostics"]


def blocks(value):
    return [
        {k: v for k, v in block.items() if k != "pos"} for block in tovel.parse(value)["children"]
    ]


def test_result_shape_and_key_orders():
    result = tovel.from_markdown("```{x}\ny\n```\n")
    assert list(result) == ["value", "report"]
    assert list(result["report"]) == ["schema_version", "source_format", "diagnostics"]
    assert result["report"]["schema_version"] == 2
    assert result["report"]["source_format"] == "markdown"
    first, loss = result["report"]["diagnostics"]
    assert list(first) == ["code", "message", "severity", "fidelity", "confidence"]
    assert list(loss) == ["code", "message", "severity", "fidelity", "confidence", "path"]
    assert tovel.from_markdown.__text_signature__ == "(source)"
    assert tovel.from_markdown.__doc__ == (
        "Import Markdown into canonical Tovel with the shared migration result shape."
    )
    assert tovel.from_markdown(source="a")["value"] == "a\n"


@pytest.mark.parametrize(
    "call", [lambda: tovel.from_markdown(), lambda: tovel.from_markdown(None),
             lambda: tovel.from_markdown(b"a"), lambda: tovel.from_markdown("a", "b"),
             lambda: tovel.from_markdown(text="a")])
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "source, report",
    [
        # Covered and literal: the one verified record.
        ("", [VERIFIED]),
        ("Hello world 42", [VERIFIED]),
        ("Hello world\r\n\r\n", [VERIFIED]),
        ("Hello\rworld", None),  # two lines: not literal, but complete: the assessment's records
        ("Hello, world", None),
    ],
)
def test_literal_check(source, report):
    got = diagnostics(source)
    if report is not None:
        assert got == report
    else:
        assert got and all(record["code"] != "fidelity-unverified" for record in got)
        assert all(record["code"] != "literal-text-verified" for record in got)


def test_front_matter_notice_is_never_covered():
    got = diagnostics("---\ntitle: x\n---\nbody\n")
    assert got == [
        UNVERIFIED,
        {
            "code": "frontmatter-synthesized",
            "message": "Converted the leading `---` block into `yaml` frontmatter; its first "
            "content line has the shape of a mapping",
            "severity": "info",
            "fidelity": "normalized",
            "confidence": "inferred",
            "path": "line:1",
        },
    ]


def test_ordered_task_losses_are_covered_by_the_assessment():
    got = diagnostics("1. [x] done\n")
    assert [r["code"] for r in got].count("structure-unspellable") == 1
    assert got[0]["code"] != "fidelity-unverified"
    # A second, different loss sends the whole report to the other case.
    got = diagnostics("1. [x] done\n\n```{x}\n```\n")
    assert got[0] == UNVERIFIED
    assert [(r["message"], r.get("path")) for r in got[1:]] == [
        (ORDERED_TASK_LOSS, "line:1"),
        (LANGUAGE_LOSS, "line:3"),
    ]


@pytest.mark.parametrize(
    "source, paths",
    [
        # CR LF counts once, a lone CR ends a line, a typed block's lines are counted back.
        ("a\n\n```{x}\n```\n\n[a]()\n", ["line:3", "line:6"]),
        ("a\r\n\r\n```{x}\r\n```\r\n\r\n[a]()\r\n", ["line:3", "line:6"]),
        ("a\r\r```{x}\r```\r\r[a]()\r", ["line:3", "line:6"]),
        ("---toml\na = 1\n---\n```{x}\n```\n\n[a]()\n", ["line:4", "line:7"]),
        ("---toml\r\na = 1\r\n---\r\n```{x}\r\n```\r\n\r\n[a]()\r\n", ["line:4", "line:7"]),
    ],
)
def test_line_numbers_name_source_lines(source, paths):
    got = diagnostics(source)
    losses = [r for r in got if r["code"] == "structure-unspellable"]
    assert [(r["message"], r["path"]) for r in losses] == list(
        zip([LANGUAGE_LOSS, EMPTY_LINK_LOSS], paths)
    )


@pytest.mark.parametrize(
    "source, messages",
    [
        ("```diff {.x}\na\n```\n", []),
        ("```{x}\na\n```\n", [LANGUAGE_LOSS]),
        ('```"a\\b\n```\n', ['Dropped code-block language "\\"a\\\\b"; Tovel cannot spell this '
                            "language token."]),
        ("[a]()\n", [EMPTY_LINK_LOSS]),
        ("[a](<> 't')\n", [EMPTY_LINK_LOSS]),
        ("![alt]( )\n", ["Dropped an image with an empty destination; retained its alt text and "
                         "title."]),
        # Inside an image's description the link is alt text: nothing is recorded.
        ("![x [a]() y](i.png)\n", []),
        ("1. [ ] two\n", [ORDERED_TASK_LOSS]),
        ("- [x]\n", []),
        ("- [x] a\n", []),
    ],
)
def test_driver_losses(source, messages):
    got = diagnostics(source)
    assert [r["message"] for r in got if r["code"] == "structure-unspellable"
            and r["message"] != "Assessed Markdown ordered-task."] == messages


@pytest.mark.parametrize("source", ['[a](<> "t\nu")\n', '![a](<> "t\nu")\n'])
def test_a_retained_title_with_a_line_break_keeps_its_span(source):
    # The title's attribute block stands on one line: it was once written across two, and the
    # span and its title read back as text.
    [paragraph] = tovel.parse(tovel.from_markdown(source)["value"], positions=False)["children"]
    [span] = paragraph["children"]
    assert (span["type"], span["attrs"]["keyValues"], span["children"]) == (
        "span", {"title": "t u"}, [{"type": "text", "value": "a"}])


def test_task_markers_kept_as_text_keep_their_blank():
    value = tovel.from_markdown("1. [x] done\n")["value"]
    item = tovel.parse(value)["children"][0]["items"][0]
    assert "task" not in item
    assert tovel.to_plain_text(value).strip() == "1. [x] done"


@pytest.mark.parametrize(
    "source, frontmatter",
    [
        ("---\ntitle: x\n---\nbody\n", ("yaml", "title: x")),
        ("---\ntitle: x\n...\nbody\n", ("yaml", "title: x")),
        ("---\r\ntitle: x\r\n---\r\nbody\r\n", ("yaml", "title: x")),
        ("---toml\na = 1\n---\nbody\n", ("toml", "a = 1")),
        ("---toml\n---\nbody\n", ("toml", "")),
        # Prose first, or not closed: Markdown.
        ("---\nJust prose\n---\n", None),
        ("---\ntitle: x\n ---\n", None),
        # Only a leading block counts; a later one is Markdown and never replaces it.
        ("para\n\n---\nnote: x\n---\n", None),
        ("---\na: 1\n---\n\n---\nb: 2\n---\n", ("yaml", "a: 1")),
    ],
)
def test_front_matter(source, frontmatter):
    value = tovel.from_markdown(source)["value"]
    first = json.loads(tovel.parse_json(value))["children"][0]
    if frontmatter is None:
        assert first["type"] != "frontmatter"
    else:
        assert first["type"] == "frontmatter"
        assert (first["format"], first["content"]) == frontmatter


def test_abbreviation_definitions_and_wrappers():
    value = tovel.from_markdown(
        "*[HTML]: Hyper Text\n\nThe <abbr title=\"Hyper Text\">HTML</abbr> and "
        "<abbr title=\"Other\">HTML</abbr>.\n"
    )["value"]
    assert value.startswith("*[HTML]: Hyper Text\n")
    assert "`<abbr title=\"Other\">HTML</abbr>`{=html}" in value
    assert "The HTML and" in value
    # Directly after a paragraph line the definition stays text.
    assert tovel.from_markdown("a\n*[HTML]: x\n")["value"] == "a\n\\*[HTML]: x\n"


@pytest.mark.parametrize(
    "source, code",
    [
        # The escaped definition text inside code comes first in the written source; the code
        # keeps it and the definition line after it is still the one converted.
        ("    \\*[HTML]: x\n\n*[HTML]: x\n", "\\*[HTML]: x\n"),
        ("```\n<abbr title=\"x\">HTML</abbr>\n```\n\n*[HTML]: x\n",
         "<abbr title=\"x\">HTML</abbr>\n"),
    ],
)
def test_abbreviation_rewrites_leave_code_alone(source, code):
    got = blocks(tovel.from_markdown(source)["value"])
    assert got[0] == {"type": "code_block", "content": code}
    assert got[1]["type"] == "abbreviation_def"


def code_texts(node):
    if isinstance(node, dict):
        own = [node["value"]] if node.get("type") == "code" else []
        return own + [t for value in node.values() for t in code_texts(value)]
    if isinstance(node, list):
        return [t for item in node for t in code_texts(item)]
    return []


@pytest.mark.parametrize(
    "source, texts",
    [
        ("`a`", ["a"]),
        ("`` ` ``", ["`"]),
        ("` a `", ["a"]),
        ("`  a  `", [" a "]),
        ("`a\nb`", ["a b"]),
        ("x `a  b` y", ["a  b"]),
        ("*`a`* `b`", ["a", "b"]),
        # In a table cell the escaped bar belongs to the cell syntax, as GFM reads it.
        ("| `\\|` |\n|-|\n", ["|"]),
        # A title line that would read as a definition, before code of the same paragraph.
        ("[](u '`\n[')]: `x`", ["x"]),
    ],
)
def test_code_spans_read_back(source, texts):
    assert code_texts(tovel.parse(tovel.from_markdown(source)["value"])) == texts


def test_form_feed_runs_survive():
    for source in ["*a*\f\nb", "*a*\f  \nb", "`c`\v\nb", "a \f\f \nb"]:
        value = tovel.from_markdown(source)["value"]
        text = str(tovel.parse(value))
        assert "\\x0c" in text or "\\x0b" in text, source


@pytest.mark.parametrize("count", [3, 300])
def test_side_by_side_empty_code_spans(count):
    # A few or many, each that cannot be spelled alone becomes raw HTML with its loss; the one
    # at the end of the line stays code. Many no longer cost a spelling that grows with their
    # square.
    result = tovel.from_markdown("<code></code>" * count)
    fallbacks = [r for r in result["report"]["diagnostics"] if r["code"] == "raw-code-fallback"]
    assert len(fallbacks) == count - 1
    assert all(r["path"] == "line:1" for r in fallbacks)
    assert code_texts(tovel.parse(result["value"])) == [""]


@pytest.mark.parametrize("source", [">" * 500 + " x", "*" * 3000 + "x" + "*" * 3000])
def test_too_deep_is_the_one_error(source):
    with pytest.raises(ValueError) as raised:
        tovel.from_markdown(source)
    assert str(raised.value) == (
        "Markdown import failed: the tovel renderer refused: the tree is deeper than its ceiling "
        "of 432 levels"
    )


@pytest.mark.parametrize("depth", [199, 200, 201, 250, 432])
def test_a_code_span_before_deep_content_changes_nothing_else(depth):
    # The reader nests 200 levels and reads what lies deeper as paragraph text, where a code
    # block's fences read as code the document does not have; the code span before it is
    # still checked, and reads back.
    deep = ">" * depth + "~~~"
    alone = tovel.from_markdown(deep)
    result = tovel.from_markdown("`6`\n" + deep)
    assert result["value"] == "`6`\n\n" + alone["value"]
    assert result["report"]["diagnostics"][-1]["code"] != "raw-code-fallback"
    assert code_texts(tovel.parse(result["value"]))[0] == "6"


@pytest.mark.parametrize("lead", ["", "`6`\n"])
def test_deep_content_past_the_ceiling_is_the_depth_error(lead):
    with pytest.raises(ValueError) as raised:
        tovel.from_markdown(lead + ">" * 433 + "~~~")
    assert str(raised.value) == (
        "Markdown import failed: the tovel renderer refused: the tree is deeper than its ceiling "
        "of 432 levels"
    )


DEEP_MARK_LOSS = (
    "Unwrapped {} nested past the 200 levels Tovel reads: a mark that deep has no Tovel "
    "spelling, so its content is written as plain text"
)
NESTINGS = {
    "quotes": lambda depth: "> " * depth,
    "lists": lambda depth: "- " * depth,
    "mixed": lambda depth: "".join(("> ", "- ")[level % 2] for level in range(depth)),
}
# Markdown around the text x, its Tovel spelling above the reader's nesting limit, and the mark
# the record names past it (None: not a mark, written as it is at every depth).
INLINE_KINDS = [
    ("*x*", "/x/", "emphasis"),
    ("**x**", "*x*", "strong emphasis"),
    ("~~x~~", "~x~", "strikethrough"),
    ("<em>x</em>", "/x/", "emphasis"),
    ("<b>x</b>", "*x*", "strong emphasis"),
    ("<sup>x</sup>", "{^x^}", "superscript"),
    ("<mark>x</mark>", "=x=", "highlighting"),
    ("`x`", "`x`", None),
    ("[x](/u)", "[x](/u)", None),
    ("![x](/i.png)", "![x](/i.png)", None),
    ("<span>x</span>", "`<span>`{=html}x`</span>`{=html}", None),
    ("<ins>x</ins>", "{+x+}", None),
]


def deepest_paragraph(node):
    while node.get("type") != "paragraph":
        node = (node.get("items") or node["children"])[-1]
    return node


@pytest.mark.parametrize("depth", [150, 197, 198, 199, 200, 201, 432])
@pytest.mark.parametrize("nesting", NESTINGS)
@pytest.mark.parametrize("markdown, spelling, mark", INLINE_KINDS)
def test_inline_markup_past_the_nesting_limit(depth, nesting, markdown, spelling, mark):
    # The Tovel reader nests 200 levels and reads a mark's content two levels short of that
    # as plain text, so the writer cannot spell the mark there: its content is written in its
    # place, with a record on the mark's line. Other inline content is written as it is.
    prefix = NESTINGS[nesting](depth)
    result = tovel.from_markdown("a\n\n" + prefix + markdown)
    records = [
        record
        for record in result["report"]["diagnostics"]
        if record["message"].startswith("Unwrapped")
    ]
    if mark is None or depth < 198:
        assert records == []
        assert "x" in result["value"]
        if depth < 198:
            assert result["value"] == "a\n\n" + prefix + spelling + "\n"
        if mark is not None:
            paragraph = deepest_paragraph(tovel.parse(result["value"]))
            assert paragraph["children"][0]["type"] != "text"
        return
    paragraph = deepest_paragraph(tovel.parse(result["value"]))
    assert result["value"] == "a\n\n" + prefix + "x\n"
    # Block markers past the reader's 200 levels read as the paragraph's text.
    read = prefix[len(NESTINGS[nesting](200)):] + "x"
    assert [(child["type"], child["value"]) for child in paragraph["children"]] == [("text", read)]
    assert records == [
        {
            "code": "structure-unspellable",
            "message": DEEP_MARK_LOSS.format(mark),
            "severity": "warning",
            "fidelity": "dropped",
            "confidence": "exact",
            "path": "line:3",
        }
    ]


@pytest.mark.parametrize(
    "source, text, marks, same_kind",
    [
        # Marks in marks: each one past the limit has its record; the texts join.
        ("> " * 197 + "*a **b** c*", "a b c", ["strong emphasis"], 0),
        ("> " * 198 + "*a **b** c*", "a b c", ["emphasis", "strong emphasis"], 0),
        # Inside a link the link stays.
        ("> " * 197 + "[*a* b](/u)", "a b", ["emphasis"], 0),
        # An insertion in an insertion, kept apart by a deep mark until it is unwrapped.
        ("- " * 198 + "<ins><b><ins>x</ins></b></ins>", "x", ["strong emphasis"], 1),
        # A footnote body is written one level deeper than the body.
        ("a[^1]\n\n[^1]: " + "> " * 197 + "**x**", None, ["strong emphasis"], 0),
    ],
    ids=["marks-in-marks-197", "marks-in-marks-198", "link", "insertions", "footnote"],
)
def test_marks_past_the_nesting_limit_in_context(source, text, marks, same_kind):
    result = tovel.from_markdown(source)
    messages = [record["message"] for record in result["report"]["diagnostics"]]
    assert [m for m in messages if m.startswith("Unwrapped") and "own kind" not in m] == [
        DEEP_MARK_LOSS.format(mark) for mark in marks
    ]
    assert sum("own kind" in m for m in messages) == same_kind
    if text is not None:
        paragraph = deepest_paragraph(tovel.parse(result["value"]))
        assert plain(paragraph["children"]) == text


ESCAPED_DEEP_TEXT = (
    "Escaped the backslashes, brackets and backticks of a text nested past the 200 levels Tovel "
    "reads: that deep the text is written as it is, and these would read as markup around it, "
    "so each keeps a backslash"
)
PRESERVED_CODE = (
    "Preserved a code payload as raw HTML; targets and profiles that escape or omit raw HTML "
    "change its code structure and content"
)


def deep_code_texts(node):
    # Iterative: the trees here are 200 levels deep.
    found, stack = [], [node]
    while stack:
        item = stack.pop()
        if isinstance(item, dict):
            if item.get("type") == "code":
                found.append(item["value"])
            stack.extend(reversed(list(item.values())))
        elif isinstance(item, list):
            stack.extend(reversed(item))
    return found


@pytest.mark.parametrize(
    "source, kept, spelled, unkept",
    [
        # A lone text past the reader's nesting is written as it is; its bare backtick opened
        # code over the link's end and the code after it, whatever became of that code.
        ("- " * 198 + "[a ` b](/u) <code>c</code>", ["c"], "[a \\` b](/u) `c`", 0),
        # The code inside the first link lies past the nesting and stays raw HTML, which reads
        # there as its text; the second link's backtick opened code to the paragraph's end.
        ("> " * 198 + "[`a` b](/u) [[` |  ](/u)](/u)", [], "[[\\` |  ](/u)]", 1),
        ("`e`\n\n" + "> " * 198 + "[a ` b](/u)", ["e"], "[a \\` b](/u)", 0),
        ("> " * 198 + "[<ps:`>](v)`c`", ["c"], "[[ps:\\`](ps:%60)](v)`c`", 0),
        ("> " * 198 + "``a``http://x`", ["a"], "`a`[http://x\\`](http://x%60)", 0),
        ("- " * 198 + "<ins><ps:`></ins> `c`", ["c"], "{+[ps:\\`](ps:%60)+} `c`", 0),
        ("`e`\n" + "- " * 197 + "*[<ps:`>](v)*", ["e"], "/[[ps:\\`](ps:%60)](v)/", 0),
        # A bracket ended the link early, and its title's backtick opened code.
        ("- " * 198 + '`c`[\\]](u "`")', ["c"], '`c`[\\]](u "`")', 0),
        # Three backticks at the start of a paragraph line are a fence the writer refuses.
        ("- " * 199 + "``[`]()", [], "\\`\\`\\`", 0),
        ("[^1]:" + "> " * 198 + "<sub>```</sub>", [], "\\`\\`\\`", 0),
        # Footnote bodies are nested one level deeper than the body.
        ("`a`\n[^1]:" + "* " * 198 + "`", ["a"], "* \\`\n", 0),
        ("`e`\n\n[^n]:" + "1. " * 197 + "[<hs:`>](u)", ["e"], "[[hs:\\`](hs:%60)](u)", 0),
    ],
    ids=[
        "list-link-before-code",
        "quote-links-and-deep-code",
        "code-in-another-paragraph",
        "autolink-in-link",
        "bare-autolink",
        "autolink-in-insertion",
        "link-in-emphasis",
        "bracket-before-title",
        "fence",
        "mark-fence-in-footnote",
        "footnote-backtick",
        "footnote-link",
    ],
)
def test_deep_text_that_would_read_as_markup_is_escaped(source, kept, spelled, unkept):
    # The Tovel reader nests 200 levels and the writer writes a text alone that deep as it
    # is, where its backticks, brackets and backslashes can still read as markup of the run
    # around it: as code that swallowed the document's own, or as a fence. Such a document is
    # imported with them escaped, one record per text; the code it keeps reads back, and code
    # it cannot keep as code is named.
    result = tovel.from_markdown(source)
    assert spelled in result["value"]
    assert deep_code_texts(tovel.parse(result["value"])) == kept
    records = result["report"]["diagnostics"]
    assert records[0] == UNVERIFIED
    escaped = [r for r in records if r["message"] == ESCAPED_DEEP_TEXT]
    assert escaped == [
        {
            "code": "structure-unspellable",
            "message": ESCAPED_DEEP_TEXT,
            "severity": "warning",
            "fidelity": "dropped",
            "confidence": "exact",
        }
    ]
    assert sum(r["message"] == PRESERVED_CODE for r in records) == unkept


@pytest.mark.parametrize(
    "source, value",
    [
        ("> " * 198 + "[a ` b](/u)", "> " * 198 + "[a ` b](/u)\n"),
        ("`e`\n\n" + "> " * 199 + "a ` b", "`e`\n\n" + "> " * 199 + "a ` b\n"),
    ],
)
def test_deep_text_that_imports_as_written_stays_as_written(source, value):
    # Only a document that cannot be written, or whose code does not read back, with its deep
    # texts as they are has them escaped.
    result = tovel.from_markdown(source)
    assert result["value"] == value
    assert all(r["message"] != ESCAPED_DEEP_TEXT for r in result["report"]["diagnostics"])


LONG_DESTINATION = "[a]: /" + "u" * 2000 + "\n\n"  # 2,001 bytes copied a use
LONG_TITLE = '[a]: /u "' + "t" * 2000 + '"\n\n'  # 2,002 bytes copied a use


@pytest.mark.parametrize(
    "definition, cost, uses",
    [
        # A short text's references may copy 1,000,000 bytes from their definitions when read:
        # 499 uses fit, the 500th does not.
        (LONG_DESTINATION, 2001, 499),
        (LONG_DESTINATION, 2001, 500),
        (LONG_DESTINATION, 2001, 10000),
        (LONG_TITLE, 2002, 10000),
        # A longer text may copy 8 times its size.
        (LONG_DESTINATION, 2001, 60000),
    ],
    ids=["fits", "one-over", "many", "long-title", "long-text"],
)
def test_a_definition_used_past_the_reference_budget(definition, cost, uses):
    source = definition + "[x][a] " * uses
    budget = max(1_000_000, 8 * len(source))
    unresolved = max(0, uses - budget // cost)
    result = tovel.from_markdown(source)
    value = result["value"]
    # The uses stay references to the one definition: as inline links they would repeat it.
    assert len(value) <= len(source) + 2
    links = list(anchors(tovel.parse(value, positions=False)))
    assert [link.get("ref") for link in links] == ["a"] * uses
    assert sum(1 for link in links if link["href"]) == uses - unresolved
    records = result["report"]["diagnostics"]
    warnings = [r for r in records if r["severity"] == "warning"]
    if unresolved == 0:
        assert warnings == []
        return
    assert warnings == [
        UNVERIFIED,
        {
            "code": "structure-unspellable",
            "message": f"Kept {uses} reference links as references: inlining them would repeat "
            f"their definitions past the {budget} bytes that reading the Tovel text may copy "
            f"from definitions, and that reading leaves the last {unresolved} of them "
            "unresolved, as their source text",
            "severity": "warning",
            "fidelity": "dropped",
            "confidence": "exact",
        },
    ]


@pytest.mark.parametrize(
    "head, use",
    [
        ("", "[a] "),
        ("", "[*x*][a] "),
        ("", "[x|y][a] "),
        ("", "![i][a] "),
        ("\n\n[^1]: ", "[x][a] "),
    ],
    ids=["shortcut", "marked-text", "bar-text", "image", "footnote"],
)
def test_uses_that_turn_inline_past_the_budget_keep_their_fields(head, use):
    # 400 references stay references and use up the bytes a reading may copy; past them the
    # import holds one copy of the definition for all its uses, and gives it to every use
    # that cannot stay a reference: 300 of them copy 600,300 bytes, which is allowed.
    kept = "[x][a] " * 400 + ("[^1]" if head else "")
    value = tovel.from_markdown(LONG_DESTINATION + kept + head + use * 300)["value"]
    found = list(anchors(tovel.parse(value, positions=False)))
    inline = [anchor for anchor in found if "ref" not in anchor]
    assert len(found) == 700 and len(inline) == 300
    assert all(anchor.get("href", anchor.get("src")) == "/" + "u" * 2000 for anchor in inline)


@pytest.mark.parametrize(
    "source",
    [
        LONG_DESTINATION + "[a] " * 500,
        LONG_DESTINATION + "![i][a] " * 500,
        LONG_DESTINATION + "[*x*][a] " * 500,
        LONG_DESTINATION + "[x][a] " * 400 + "[a] " * 500,
        # A longer text may copy 8 times its size.
        '[a]: /u "' + "t" * 200 + '"\n\n' + "[a] " * 300000,
    ],
    ids=["shortcut", "image", "marked-text", "after-kept", "long-text"],
)
def test_uses_that_turn_inline_past_the_budget_are_refused(source):
    # Such a use has no reference form to keep, and as many copies of the definition as uses
    # would pass what a reading of the text may copy from definitions.
    with pytest.raises(ValueError) as raised:
        tovel.from_markdown(source)
    assert str(raised.value) == (
        "Markdown import failed: the Tovel renderer cannot spell link: inline links and images "
        "would copy more from reference definitions than the larger of 1000000 bytes and 8 "
        "times the text"
    )


@pytest.mark.parametrize(
    "source, title, href",
    [
        # The definition table tells an empty title from none; an inline link's blank and two
        # quotes are an empty title, two quotes alone its destination.
        ('[a][r]\n\n[r]: /u ""\n', "", "/u"),
        ("[a][r]\n\n[r]: /u\n", None, "/u"),
        ('[a](/u "")\n', "", "/u"),
        ('[a]("")\n', None, "%22%22"),
        # Labels match across case and runs of spaces.
        ("[a][R  x]\n\n[r X]: /u\n", None, "/u"),
        # A definition's title over two lines has no one-line spelling: the link turns inline.
        ('[a][r]\n\n[r]: /u "x\ny"\n', "x\ny", "/u"),
        ('[a][r]\n\n[r]:() "\n"', "\n", "()"),
    ],
)
def test_link_titles_and_labels(source, title, href):
    link = tovel.parse(tovel.from_markdown(source)["value"])["children"][0]["children"][0]
    assert (link["type"], link.get("title"), link["href"]) == ("link", title, href)


def anchors(node):
    if isinstance(node, dict):
        if node.get("type") in ("link", "image"):
            yield node
        for value in node.values():
            yield from anchors(value)
    elif isinstance(node, list):
        for value in node:
            yield from anchors(value)


@pytest.mark.parametrize(
    "source, kind, ref",
    [
        # A Tovel label is read literally, yet a backtick or "{#" in it still opens a code span
        # or a comment that binds tighter than the link, also with its partner further on:
        # such a reference becomes an inline link.
        ("[a][x`y]`b`\n\n[x`y]: /u\n", "link", None),
        ("[a][x`y]\n\n[x`y]: /u\n", "link", None),
        ("[a][x`y] and `b` `c`\n\n[x`y]: /u\n", "link", None),
        ("> [a][x`y] `b`\n\n[x`y]: /u\n", "link", None),
        ("[a][x{#y] #} `b`\n\n[x{#y]: /u\n", "link", None),
        ("[a][x``y] `` b ``\n\n[x``y]: /u\n", "link", None),
        ("![a][x`y] `b`\n\n[x`y]: /u\n", "image", None),
        ("[a][] `b`\n\n[a]: /u\n", "link", "a"),
        ("[a][x<y] z>\n\n[x<y]: /u\n", "link", "x<y"),
        ("[a][x$y] $z$\n\n[x$y]: /u\n", "link", "x$y"),
        ("[a][x y] `b`\n\n[x y]: /u\n", "link", "x y"),
    ],
)
def test_reference_labels_that_tovel_reads_otherwise(source, kind, ref):
    value = tovel.from_markdown(source)["value"]
    found = list(anchors(tovel.parse(value, positions=False)))
    assert len(found) == 1, value
    anchor = found[0]
    assert (anchor["type"], anchor.get("href", anchor.get("src")), anchor.get("ref")) == (
        kind,
        "/u",
        ref,
    ), value


@pytest.mark.parametrize("text", ["x`y", "x{#y"])
@pytest.mark.parametrize("form", ["[{t}][]", "[{t}]"])
def test_collapsed_and_shortcut_references_with_such_labels(text, form):
    # In Markdown a code span after the link would take the link text's backtick first.
    source = form.format(t=text) + " #}\n\n[" + text + "]: /u\n"
    value = tovel.from_markdown(source)["value"]
    found = list(anchors(tovel.parse(value, positions=False)))
    assert [(a["type"], a["href"], a.get("ref")) for a in found] == [("link", "/u", None)], value


def plain(children):
    return "".join(
        c.get("value", "") if "children" not in c else plain(c["children"]) for c in children
    )


@pytest.mark.parametrize(
    "source, level, text",
    [
        # A hard break, from trailing blanks or a backslash, cannot stand in a one-line heading:
        # it reads as a space, also inside emphasis and inside a block quote.
        ("a  \nb\n---\n", 2, "a b"),
        ("a\\\nb\n---\n", 2, "a b"),
        ("a *b  \nc*\n===\n", 1, "a b c"),
        ("> a\\\n> b\n> ---\n", 2, "a b"),
        # A backslash ending the heading's last line is text.
        ("a\\\n---\n", 2, "a\\"),
    ],
)
def test_hard_breaks_in_headings_become_spaces(source, level, text):
    heading = tovel.parse(tovel.from_markdown(source)["value"])["children"][0]
    if heading["type"] == "block_quote":
        heading = heading["children"][0]
    assert (heading["type"], heading["level"], plain(heading["children"])) == (
        "heading",
        level,
        text,
    )


def test_unspellable_footnote_labels_are_renamed():
    # Labels the Tovel writer cannot spell get new labels, numbered past one the source already
    # uses; their references follow, and a reference without a definition stays text.
    source = (
        "[^^x] [^@y] [^a|b] [^^q]\n\n[^^x]: one\n\n[^@y]: two\n\n[^a|b]: three\n\n"
        "[^tovel-import-footnote-1]: four\n"
    )
    value = tovel.from_markdown(source)["value"]
    document = tovel.parse(value)
    refs = [c["label"] for c in document["children"][0]["children"] if c["type"] == "footnote_ref"]
    assert refs == [f"tovel-import-footnote-{n}" for n in (2, 3, 4)]
    assert "[^^q]" in plain(document["children"][0]["children"])
    for n, body in [(1, "four"), (2, "one"), (3, "two"), (4, "three")]:
        assert f"[^tovel-import-footnote-{n}]: {body}\n" in value


@pytest.mark.parametrize("line", ["{>", "{b", "{.c}", "|a|", "::: x", ":: t", "[l]: /u", "*[x]: y"])
@pytest.mark.parametrize("container", ["", "> ", "- "])
def test_inline_html_lines_that_would_open_blocks_in_a_footnote(line, container):
    # A note's paragraph ends at such a line however it is indented, so the raw inline is cut
    # before it into pieces joined by a line break: the same HTML, in the same note.
    source = f"x[^a]\n\n[^a]: {container}y <!--a\n{line}\nb-->\n"
    value = tovel.from_markdown(source)["value"]
    assert f"y <!--a\n{line}\nb-->" in tovel.to_html(value)
    assert [block["type"] for block in tovel.parse(value)["children"]] == ["paragraph", "footnote"]


def test_inline_html_after_code_in_a_footnote_imports():
    value = tovel.from_markdown("[^a]:`>`<!o\n{>")["value"]
    note = tovel.parse(value, positions=False)["children"][0]
    assert note["type"] == "footnote"
    assert "<code>&gt;</code><!o\n{>" in tovel.to_html("x[^a]\n\n" + value)


@pytest.mark.parametrize(
    "source, html",
    [
        # A control character in a cell is text to the writer, not one of its own marks.
        (
            "| a |\n|---|\n| x\x02 |\n",
            '<table>\n  <thead>\n    <tr><th scope="col">a</th></tr>\n  </thead>\n'
            "  <tbody>\n    <tr><td>x\x02</td></tr>\n  </tbody>\n</table>",
        ),
        # Reference text that is Tovel markup keeps the link as an inline link.
        (
            "`s`[`][map] [/a/][map] [^b][map] [c d][]\n\n[map]: /u\n[c d]: /v",
            '<p><code>s</code><a href="/u">`</a> <a href="/u">/a/</a> <a href="/u">^b</a> '
            '<a href="/v">c d</a></p>',
        ),
        # Inline HTML whose next line would open a table, or is a comment line in Tovel.
        ("a<!T\n|>|\n`.`", "<p>a<!T\n|>|\n<code>.</code></p>"),
        ("a <!-- x\n%% -->", "<p>a <!-- x\n%% --></p>"),
        # Inline HTML in an item whose next line, once the blanks the reader strips are gone, is
        # a bare list marker.
        ("`b`\n- <li\n\t . ", "<p><code>b</code></p>\n<ul>\n  <li><li\n. </li>\n</ul>"),
        # A lone CR breaks the line as a line feed does.
        ("a <!-- x\r%% -->", "<p>a <!-- x\n%% --></p>"),
        ('<e\r b=" \r">', '<p><e\nb="\n"></p>'),
        # Text shaped like an include directive holding markup, after a code span or not: the
        # directive is escaped as any text, not written as it stands.
        ("`j`{{ ` }}", "<p><code>j</code>{{ ` }}</p>"),
        ("x{{ ` }}", "<p>x{{ ` }}</p>"),
        ("{{ /a }} {{ b/ }}", "<p>{{ /a }} {{ b/ }}</p>"),
        ("{{ :a: }} {{ $` }}", "<p>{{ :a: }} {{ $` }}</p>"),
        ("`j`{", "<p><code>j</code>{</p>"),
        ("`j`{.c}", "<p><code>j</code>{.c}</p>"),
        ("`a` `{{x}}`", "<p><code>a</code> <code>{{x}}</code></p>"),
        ("`j`{{ a }}", "<p><code>j</code>{{ a }}</p>"),
        # Inline HTML whose last line opens with a bracket that a definition's colon follows
        # after the HTML ends: the line stays in the paragraph, with or without code before it.
        ("`a`<!--\n[-->]: a", "<p><code>a</code><!--\n[-->]: a</p>"),
        ("x <!-- x\n[b -->]: c", "<p>x <!-- x\n[b -->]: c</p>"),
        ("x <!-- x\n*[b -->]: c", "<p>x <!-- x\n*[b -->]: c</p>"),
        # An HTML block holding a blank line in a tight item stays a raw block: as inline HTML
        # its blank line would end the paragraph.
        ("`j`\n- <!--\n\n  >",
         "<p><code>j</code></p>\n<ul>\n  <li>\n    <!--\n\n>\n  </li>\n</ul>"),
        ("- <pre>\n  \n  x</pre>\n- b",
         "<ul>\n  <li>\n    <pre>\n\nx</pre>\n  </li>\n  <li>b</li>\n</ul>"),
    ],
)
def test_text_that_is_tovel_markup_reads_back(source, html):
    assert tovel.to_html(tovel.from_markdown(source)["value"]) == html


@pytest.mark.parametrize("count", [4, 1600])
def test_a_paragraph_of_tag_marks_reads_back(count):
    # Every "#x" must keep its escape (bare, it is a tag). On the long text nearly every escape
    # probe fails, and the search stops at its allowance with some escapes it could have left
    # out still written: the text reads back all the same.
    source = "#x\n^ *" * count
    value = tovel.from_markdown(source)["value"]
    assert value.count("\\#x") == count
    assert tovel.to_html(value) == "<p>" + source + "</p>"


@pytest.mark.parametrize(
    "source", ["|a|b|\n|---|---|\n|1|", "|a|b|\n|---|---|\n|1|\r\n\r\nx", "a|b\n-|-\n1"]
)
def test_cells_added_to_a_short_row_are_on_its_line(source):
    cells = [r["path"] for r in diagnostics(source) if r["code"] == "markdown-table-cell"]
    assert cells == ["line:1", "line:1", "line:3", "line:3"]
