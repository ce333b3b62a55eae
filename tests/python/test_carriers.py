"""Carrier comments read back by from_markdown: containers, list styles and link attributes
come back as Tovel; a damaged marker set or a bad payload is reported, never raised."""
import pytest

import tovel

RETRY = ("A carrier marker set does not record a container: the markers imported as the raw "
         "HTML they are and no container was reconstructed")


def records(result, code):
    return [d for d in result["report"]["diagnostics"] if d["code"] == code]


def test_carried_constructs_come_back():
    cases = [
        # A container with its title (the writer's bold title line goes).
        ('<!-- tovel: ::: note "Title" -->\n**Title**\n\nHello\n\n<!-- tovel: ::: -->\n',
         '::: note "Title"\nHello\n:::\n'),
        # A list style.
        ("<!-- tovel: i. ii. -->\n1. a\n2. b\n", "i. a\nii. b\n"),
        # Link attributes.
        ("x [a](/b)<!-- tovel: {.note} --> y\n", "x [a](/b){.note} y\n"),
        # Attributes carried on an item's first line, and on a definition's first block.
        ("- <!-- tovel: {.c} -->\n  Para\n", "- {.c}\n  Para\n"),
        ("<!-- tovel: :: T -->\n**T**\n\n<!-- tovel: : -->\n<!-- tovel: {.c} -->\nPara\n\n"
         "<!-- tovel: -->\n", ":: T\n: {.c}\n  Para\n"),
        # A multi-line comment in a definition: cut before a line that would end the
        # definition's paragraph, into pieces of the same HTML.
        ("<!-- tovel: :: T -->\n**T**\n\n<!-- tovel: : -->\na <!--c\n|a|\nd-->\n\n<!-- tovel: -->\n",
         ":: T\n: a `<!--c`{=html}\n  `|a|\n  d-->`{=html}\n"),
        # A captioned formula keeps its TeX text.
        ("$$\na &amp; b\n$$\n\n<!-- tovel: ^ Sum -->\nSum\n", "$$`\na &amp; b\n`\n^ Sum\n"),
    ]
    for markdown, source in cases:
        result = tovel.from_markdown(markdown)
        assert result["value"] == source, markdown
        assert not records(result, "carrier-marker-dropped"), markdown
        assert not records(result, "carrier-markers-damaged"), markdown


def test_dropped_marker_and_retry_records():
    dropped = tovel.from_markdown("Intro\n\n<!-- tovel: *word* -->\nPara\n")
    assert records(dropped, "carrier-marker-dropped") == [{
        "code": "carrier-marker-dropped",
        "message": "Dropped carrier marker with an invalid payload: <!-- tovel: *word* -->",
        "severity": "warning", "fidelity": "degraded", "confidence": "fallback",
        "path": "line:3"}]
    assert "<!-- tovel: *word* -->" in dropped["value"]
    # An opener without its closer: the whole set is given up, with one record and no path.
    retry = tovel.from_markdown("<!-- tovel: ::: note -->\nx\n")
    assert records(retry, "carrier-markers-damaged") == [{
        "code": "carrier-markers-damaged", "message": RETRY, "severity": "warning",
        "fidelity": "degraded", "confidence": "fallback"}]
    assert retry["value"] == "```=html\n<!-- tovel: ::: note -->\n```\n\nx\n"


@pytest.mark.parametrize("markdown", [
    "<!-- tovel: ::: -->\n<!-- tovel: ::: -->\n<!-- tovel: ^  -->",
    "<!-- tovel: ::: -->\nx\n<!-- tovel: ::: -->\n<!-- tovel: ^ C -->\nC",
])
def test_a_caption_after_a_container_of_colons_alone_is_judged(markdown):
    # The opener names no kind, so the caption cannot be the figure's.
    result = tovel.from_markdown(markdown)
    assert records(result, "carrier-markers-damaged")


def test_unused_definitions_are_kept():
    assert tovel.from_markdown("Text\n\n[a]: /u\n")["value"] == "Text\n\n[a]: /u\n"
    # Written under the label as the parser keys it; a used one stays where the import put it.
    result = tovel.from_markdown('[x][] and text\n\n[x]: /used\n[Foo  Bar]: /u "T"\n')
    assert result["value"] == '[x][] and text\n\n[x]: /used\n\n[Foo Bar]: /u "T"\n'


@pytest.mark.parametrize("around", [
    lambda doc: doc,                               # read once, by the import's own parse
    lambda doc: doc + "\n\n\\$x\n",             # a "$" the two readings' options part on
    lambda doc: "---\nk: v\n---\n" + doc,        # a metadata block at the start
    lambda doc: doc.replace("[c][]", "[c][] ~t~"),  # a single tilde the import separates
])
def test_unused_definitions_are_the_same_however_the_text_is_read(around):
    # The import appends the definitions no link used from its own parse when that parse read
    # the very text the restorer would, and reads the text again otherwise: both give the same
    # lines, with escapes, entities, angle brackets, containers and CR LF line ends.
    doc = ("[a] ![i][I] [c][]\n\n[a]: /used\n[I]: /img\n[C]: /col\n"
           '[Foo  Bar]: /u\\_v "T\\"q"\n[e]: </x y> (paren)\n[m]: /m \'multi\nline\'\n'
           '[ent]: /&amp;x "&quot;"\n> [q]: /quote\n- [li]: /item\r\n[cr]: /cr\r\n')
    value = tovel.from_markdown(around(doc))["value"]
    assert value.endswith('\n\n[Foo Bar]: /u_v "T\\"q"\n\n[e]: /x%20y "paren"\n\n'
                          '[ent]: /&x "\\""\n\n[q]: /quote\n\n[li]: /item\n\n[cr]: /cr\n'), value
    assert "[a]:" not in value and "[I]:" not in value and "[m]:" not in value


def test_reference_link_over_a_fence_run_imports():
    # A footnote, a reference link whose text opens a fence run of replacement characters, code
    # spans on both sides and a container spelled in plain Markdown: once refused by the code
    # read-back; every code text now reads back and nothing is given up.
    markdown = ("\ufffd# fn1\n\na^[x] $`m` [```" + "\ufffd" * 96
                + "][d]\n\n::: note\n$`n`\n:::\n\n[d]: /u")
    result = tovel.from_markdown(markdown)
    assert "$`m` [" in result["value"] and "\\$`n`" in result["value"]
    assert not records(result, "raw-code-fallback")
    assert not records(result, "carrier-markers-damaged")


def test_a_fence_carried_in_an_item_nested_on_the_marker_line_stays_in_it():
    # The converted source attaches the carried line and the fence to the nested item with
    # "+" lines; once the carried line goes, one "+" attaches the fence.
    markdown = "- - Alpha\n    <!-- tovel: ```py [lab] -->\n    ```py [lab]\n    ```\n"
    value = tovel.from_markdown(markdown)["value"]
    expected = tovel.parse("- - Alpha\n    ```py [lab]\n    ```\n", positions=False)
    assert tovel.parse(value, positions=False)["children"] == expected["children"], value
