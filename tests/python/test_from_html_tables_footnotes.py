"""HTML import of tables (spans, alignment, captions, row groups) and of the footnote shapes
that editors, word processors and the engine's own HTML writer produce."""

import pytest

import tovel


def imported(html, mode="safe"):
    result = tovel.from_html(html, mode)
    records = [(d["code"], d["message"], d.get("path")) for d in result["report"]["diagnostics"]]
    return result["value"], records


# --- Tables -------------------------------------------------------------------------------


def test_sections_spans_and_inherited_alignment():
    value, records = imported(
        "<table><thead><tr><th>A</th><th style='text-align:right'>B</th></tr></thead>"
        "<tbody class='b'><tr><td rowspan=2>1</td>"
        "<td colspan='2' style='TEXT-ALIGN : Right'>2</td></tr><tr><td>3</td></tr></tbody>"
        "<tfoot><tr><td>f</td></tr></tfoot></table>"
    )
    # The body cell under the right-aligned header loses the alignment it repeats; the row span
    # becomes a placeholder below, the column span one to the right.
    assert value == "{header-rows=1 footer-rows=1}\n|= A |=> B |\n| 1 | 2 | < |\n| ^ | 3 |\n| f |\n"
    assert records == [
        (
            "structure-unspellable",
            "Dropped rowGroups.bodies[0].attrs because Tovel source cannot spell section attributes",
            "/table[1]/tbody[2]",
        )
    ]


def test_row_walk_stays_out_of_captions_and_nested_tables():
    value, _ = imported(
        "<table><caption><table><tr><td>x</td></tr></table></caption><tr><td>y</td></tr></table>"
    )
    assert value == "{header-rows=0}\n| y |\n^ x\n"


@pytest.mark.parametrize(
    "cells, row",
    [
        ("<td colspan=' 2 '>a</td>", "| a | < |"),  # blanks around the digits
        ("<td colspan='+2'>a</td><td>z</td>", "| a | z |"),  # a sign reads as 1
        ("<td colspan='2.0'>a</td><td>z</td>", "| a | z |"),
        ("<td colspan='2px'>a</td><td>z</td>", "| a | z |"),
        ("<td colspan='0'>a</td><td>z</td>", "| a | z |"),
        ("<th colspan='3'>a</th>", "|= a | < | < |"),
    ],
)
def test_span_counts(cells, row):
    value, _ = imported(f"<table><tr>{cells}</tr><tr><td>1</td><td>2</td></tr></table>")
    assert value.splitlines()[1] == row


def test_row_spans_stop_at_their_section_and_at_the_header_rows():
    # Rows 1 and 2 are all header cells: a rowspan leaving them is clipped, with a report.
    value, records = imported(
        "<table><tbody><tr><th rowspan=3>h</th><th>i</th></tr><tr><th>j</th></tr>"
        "<tr><td>a</td><td>b</td></tr></tbody></table>"
    )
    assert value.splitlines()[1:] == ["|= h |= i |", "| ^ |= j |", "| a | b |"]
    assert [r[0] for r in records] == ["table-degraded"]
    assert records[0][1].startswith("Clipped a rowspan at the header rows")
    assert records[0][2] == "/table[1]/tr[1]/th[1]"
    # In a `thead` the section cuts the span, silently; rowspan 0 runs to the section's end.
    value, records = imported(
        "<table><thead><tr><th rowspan=3>h</th><th>i</th></tr><tr><th>j</th></tr></thead>"
        "<tbody><tr><td rowspan=0>a</td><td>b</td></tr><tr><td>c</td></tr></tbody></table>"
    )
    assert value.splitlines()[1:] == ["|= h |= i |", "| ^ |= j |", "| a | b |", "| ^ | c |"]
    assert records == []


def test_short_row_is_filled_up_to_a_span_reaching_into_it():
    value, records = imported(
        "<table><tr><td>a</td><td>b</td><td rowspan=2>c</td></tr><tr><td>d</td></tr></table>"
    )
    assert value.splitlines()[-1] == "| d | | ^ |"
    assert records == [
        (
            "table-degraded",
            "Filled a row that is shorter than the spans reaching into it, with a cell the "
            "source did not have",
            "/table[1]/tr[2]",
        )
    ]


def _grid_positions(value):
    # Cells and placeholders of the table rows written; separator rows are not positions.
    return sum(
        line.count("|") - 1
        for line in value.splitlines()
        if line.startswith("|") and not line.startswith("|-")
    )


_PAGE = "<p>" + "y" * 200_000 + "</p>"


@pytest.mark.parametrize(
    "html, positions",
    [
        # A row of cells spanning 1000 columns each: 4.5 KB asking for 250,000 positions.
        pytest.param("<table><tr>" + "<td colspan=1000>x" * 250, None, id="wide row"),
        pytest.param("<table><tr>" + "<td colspan=1000>x" * 248, 248_000, id="wide row within"),
        # The first row of header cells is written twice: its cells and the separator row.
        pytest.param("<table><tr>" + "<th colspan=1000>x" * 125, None, id="header row"),
        pytest.param(
            "<table><tr></tr><tr>" + "<th colspan=1000>x" * 124, 124_000, id="header row within"
        ),
        # A row span repeats the columns it covers in every row below.
        pytest.param(
            "<table><tr><td colspan=1000 rowspan=0>x</td></tr>" + "<tr></tr>" * 249,
            None,
            id="row span",
        ),
        pytest.param(
            "<table><tr><td colspan=1000 rowspan=0>x</td></tr>" + "<tr></tr>" * 248,
            249_000,
            id="row span within",
        ),
        # The tables of a page share one budget.
        pytest.param(
            ("<table><tr>" + "<td colspan=1000>x" * 125 + "</table>") * 2, None, id="two tables"
        ),
        # A large page has 8 times its length, less what its own text writes.
        pytest.param(_PAGE + "<table><tr>" + "<td colspan=1000>x" * 400, None, id="large page"),
        pytest.param(
            _PAGE + "<table><tr>" + "<td colspan=1000>x" * 350, 350_000, id="large page within"
        ),
    ],
)
def test_span_grids_stay_within_the_output_budget(html, positions):
    # The output budget: the larger of 1,000,000 bytes and 8 times the page. A grid it does not
    # cover is refused as a page over the node budget is.
    if positions is None:
        with pytest.raises(ValueError, match="^HTML import failed: NodeLimit$"):
            tovel.from_html(html)
        return
    value = tovel.from_html(html)["value"]
    assert len(value.encode()) <= max(1_000_000, 8 * len(html.encode()))
    assert _grid_positions(value) == positions


@pytest.mark.parametrize(
    "mode, row", [("safe", "|> a |"), ("semantic", "|>^ a |"), ("roundtrip", "|>^ a |")]
)
def test_cell_alignment_per_mode(mode, row):
    value, _ = imported(
        "<table><tr><td align=center style='vertical-align: top ; Text-Align:Right'>a</td>"
        "</tr></table>",
        mode,
    )
    assert value.splitlines()[1] == row


def test_scope_clean_up():
    value, _ = imported(
        "<table><thead><tr><th scope=col>a</th><th scope=row>b</th></tr></thead>"
        "<tbody><tr><th scope=row>r</th><td>c</td></tr><tr><th scope=col>s</th><td>d</td></tr>"
        "</tbody></table>"
    )
    assert value.splitlines()[1:] == ["|= a |={scope=row} b |", "|= r | c |", "|={scope=col} s | d |"]


def test_blank_and_rowless_tables_leave_no_block():
    value, records = imported("<table><caption class=c>t</caption></table><p>x</p>")
    assert value == "x\n"
    assert [r[1][:40] for r in records] == [
        "Dropped a rowless table, including its a",
        'Dropped class="c" on <caption>: a captio',
    ]
    value, records = imported("<table id=t><caption>c</caption><tr></tr><tr></tr></table>")
    assert value.strip() == ""
    assert records == [
        ("attribute-dropped", "Dropped id on <table>: no row survives source conversion", "/table[1]"),
        ("structure-unspellable", "Dropped a row with no cells: Tovel has no spelling for it", "/table[1]/tr[1]"),
        ("structure-unspellable", "Dropped a row with no cells: Tovel has no spelling for it", "/table[1]/tr[2]"),
        ("element-dropped", "Dropped a caption whose table has no row left", "/table[1]/tr[2]"),
    ]


def test_second_caption_and_column_groups_are_reported():
    value, records = imported(
        "<table><caption>c</caption><caption>d</caption><colgroup><col width=30></colgroup>"
        "<tr><th>h</th></tr></table>"
    )
    # The implied head takes the only row, leaving no body.
    assert value == "{header-rows=1 body-rows}\n|= h |\n^ c\n"
    assert [(r[0], r[2]) for r in records] == [
        ("table-degraded", "/table[1]/caption[2]"),
        ("element-dropped", "/table[1]/colgroup[3]"),
    ]


def test_row_groups():
    # A foot before the body is not at the edge: no row groups, and its attributes are lost.
    value, records = imported(
        "<table><tfoot class=f><tr><td>f</td></tr></tfoot><tbody><tr><td>b</td></tr></tbody></table>"
    )
    assert value == "| f |\n| b |\n"
    assert [r[1] for r in records] == [
        "Dropped the row grouping of a table whose <thead> or <tfoot> is not at the edge of its "
        "rows: the head is a prefix of the rows and the foot a suffix",
        "Dropped class on <tfoot>: the foot cannot be represented in the retained row partition",
    ]
    # Two bodies and an empty one between them; body rows that start with a header column.
    value, records = imported(
        "<table><tbody><tr><th>a</th><td>1</td></tr></tbody><tbody id=e></tbody>"
        "<tbody><tr><th>b</th><td>2</td></tr></tbody></table>"
    )
    assert value.splitlines()[0] == "{body-rows=1,0,1 body-header-cols=1,,1}"
    assert [r[1] for r in records] == [
        "Dropped rowGroups.bodies[1].attrs because Tovel source cannot spell section attributes"
    ]
    # No head section, two leading rows of header cells: the head is implied.
    value, _ = imported("<table><tr><th>a</th></tr><tr><th>b</th></tr><tr><td>c</td></tr></table>")
    assert value.splitlines()[0] == "{header-rows=2}"


def test_tables_from_the_html_writer_come_back():
    source = (
        "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\n^ The caption\n\n"
        "|= x |= y |\n| p | q |\n"
    )
    html = tovel.to_html(source)
    value, records = imported(html)
    assert records == []
    assert tovel.to_html(value) == html


# --- Footnotes ------------------------------------------------------------------------------


def test_footnotes_from_the_html_writer_come_back():
    source = (
        "Text[^a] and[^b] again[^a] and inline^[an _inline_ note].\n\n"
        "[^a]: Note one.\n\n[^b]: Two\n\n    paras.\n"
    )
    html = tovel.to_html(source)
    value, records = imported(html)
    # Labels become numbers and the inline note a definition: the carriers are off.
    assert value == (
        "Text[^1] and[^2] again[^1] and inline[^3].\n\n"
        "[^1]: Note one.\n\n[^2]: Two\n\n  paras.\n\n[^3]: an _inline_ note\n"
    )
    assert all(r[0] == "element-unwrapped" for r in records)
    assert tovel.to_html(value).count('role="doc-backlink"') == 4


def test_endnotes_with_a_sup_reference_keep_its_class_not_its_id():
    value, records = imported(
        "<p>A<sup class=k id=fnref1><a href='#fn1' role=doc-noteref>1</a></sup> "
        "b<a href='#fn1' role=doc-noteref>1</a></p>"
        "<section role=doc-endnotes><hr><ol><li id=fn1><p>N.<a href='#fnref1' "
        "role=doc-backlink>&#8617;</a></p></li></ol></section>"
    )
    assert value == "A[^1]{.k} b[^1]\n\n[^1]: N.\n"
    assert records == []


@pytest.mark.parametrize(
    "between, kept",
    [
        ("<hr>\n<br> ", ""),  # rules and breaks with blank text before the notes go
        ("<hr><p>y</p>", "\n\n---\n\ny"),  # a rule with a paragraph after it stays
    ],
)
def test_separators_before_the_notes(between, kept):
    value, _ = imported(
        f"<p>x<a id=r href='#n' role=doc-noteref>1</a></p>{between}<ol><li id=n>note</li></ol>"
    )
    assert value.startswith("x[^1]" + kept + "\n\n[^1]: note")


def test_back_links_and_their_wrappers():
    value, _ = imported(
        "<p>x<a id=r href='#n' role=doc-noteref>1</a></p><ol><li id=n>note "
        "<sup> <a href='#r'>back</a> </sup><span>keep <a href='#r'>b</a></span>"
        " <a href='#other'>other</a> <a href='#z' role=doc-backlink>z</a></li></ol>"
        "<p id=other>o</p>"
    )
    body, note = value.split("[^1]: ")
    assert note.split() == ["note", "keep", "[other](#other)"]
    assert "back" not in value and "z" not in value


@pytest.mark.parametrize(
    "tail, placement",
    [("<p>after</p>", True), ("<br>", True), ("<!--c--> ", False)],
)
def test_placement_where_a_pruned_container_stood(tail, placement):
    value, _ = imported(
        "<p>x<a id=r href='#n' role=doc-noteref>1</a></p>"
        f"<section><div><ol><li id=n>note</li></ol></div></section>{tail}"
    )
    assert ("::: footnotes" in value) == placement
    assert "[^1]: note" in value


def test_label_carriers():
    def labels(reference, definition):
        value, records = imported(
            f"<p>x<a id=r href='#n' role=doc-noteref {reference}>1</a></p>"
            f"<ol><li id=n {definition}>note</li></ol>"
        )
        return value.split("\n")[0], [r[1] for r in records]

    same = "data-tovel-footnote-label='lab one'"
    assert labels(same, same) == ("x[^lab one]", [])
    assert labels("data-djot-footnote-label='lab'", "") == ("x[^lab]", [])
    bad = ["Dropped invalid, conflicting or duplicate footnote label carriers"]
    assert labels("data-tovel-footnote-label=a", "data-tovel-footnote-label=b") == ("x[^1]", bad)
    assert labels("data-tovel-footnote-label='a]'", "") == ("x[^1]", bad)
    assert labels("data-tovel-footnote-label='  '", "") == ("x[^1]", bad)
    both = ["Dropped conflicting footnote label and inline footnote carriers"]
    assert labels("", f"{same} data-tovel-inline-footnote") == ("x[^1]", both)


def test_numbers_skip_labels_that_carriers_take():
    value, _ = imported(
        "<p>x<a id=r1 href='#n1' role=doc-noteref data-tovel-footnote-label=2>1</a>"
        "<a id=r2 href='#n2' role=doc-noteref>2</a><a id=r3 href='#n3' role=doc-noteref>3</a></p>"
        "<ol><li id=n1>a</li><li id=n2>b</li><li id=n3 data-tovel-footnote-label=4>c</li></ol>"
    )
    assert value.split("\n")[0] == "x[^2][^3][^4]"
    # Later notes cross a run of carried numbers and the numbers given before them.
    carried = {3: "data-tovel-footnote-label=2", 4: "data-tovel-footnote-label=3"}
    refs = "".join(
        f"<a id=r{i} href='#n{i}' role=doc-noteref {carried.get(i, '')}>{i}</a>" for i in range(6)
    )
    notes = "".join(f"<li id=n{i}>{i}</li>" for i in range(6))
    value, _ = imported(f"<p>x{refs}</p><ol>{notes}</ol>")
    assert value.split("\n")[0] == "x[^1][^4][^5][^2][^3][^6]"


def test_inline_note_carrier():
    note = "<p id=n data-tovel-inline-footnote {}>in line</p>"
    value, records = imported(f"<p>x<a id=r href='#n' role=doc-noteref>1</a></p>{note.format('')}")
    assert value == "x^[in line]\n"
    assert records == []
    value, records = imported(
        "<p>x<a id=r href='#n' role=doc-noteref data-tovel-footnote-label=q>1</a></p>"
        + note.format("")
    )
    assert value == "x^[in line]\n"
    assert [r[1] for r in records] == ["Dropped footnote label carriers on an inline note"]
    # Referred to twice: it cannot be inline.
    value, records = imported(
        "<p>x<a id=r href='#n' role=doc-noteref>1</a> <a href='#n' role=doc-noteref>1</a></p>"
        + note.format("")
    )
    assert value == "x[^1] [^1]\n\n[^1]: in line\n"
    assert [r[1] for r in records] == [
        "Inline footnote carrier has a body that cannot be represented inline"
    ]


def test_a_note_referring_to_another_note():
    value, _ = imported(
        "<p>x<a id=r1 href='#n1' role=doc-noteref>1</a></p><ol>"
        "<li id=n1>one<a id=r2 href='#n2' role=doc-noteref>2</a></li><li id=n2>two</li></ol>"
    )
    assert value == "x[^1]\n\n[^1]: one[^2]\n\n[^2]: two\n"


def test_links_that_are_not_notes_stay_links():
    # Without a note role a link to a paragraph is a link, even with a link back.
    html = "<p>x<a id=r href='#n'>1</a></p><p id=n>n <a href='#r'>back</a></p>"
    value, _ = imported(html)
    assert "[^" not in value
