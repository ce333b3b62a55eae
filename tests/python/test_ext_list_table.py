"""List tables at their size limits, and without the extension.

The expected HTML of ordinary list tables lives in tests/fixtures/html/ext_list_table.txt.
"""
import pytest

import tovel


def list_table(rows):
    return "::: list-table\n" + "".join(rows) + ":::\n"


@pytest.mark.parametrize(
    "rows, is_table",
    [
        (["- - c\n"] * 10000, True),
        (["- - c\n"] * 10001, False),
        # The cell limit counts every row's cells.
        (["- - a\n" + "  - a\n" * 49999, "- - b\n" + "  - b\n" * 49999], True),
        (["- - a\n" + "  - a\n" * 49999, "- - b\n" + "  - b\n" * 50000], False),
    ],
    ids=["10000 rows", "10001 rows", "100000 cells", "100001 cells"],
)
def test_size_limits(rows, is_table):
    html = tovel.to_html(list_table(rows), extensions=["list-table"])
    assert html.startswith("<table>" if is_table else '<div class="list-table">')


def test_a_span_over_every_row_and_column():
    # One cell spanning every row of the largest table beside a column of cells, and one cell
    # spanning the widest row.
    rows = ["- - a\n  - b\n"] + ["- - ^\n  - x\n"] * 9999
    html = tovel.to_html(list_table(rows), extensions=["list-table"])
    assert html.count("<tr>") == 10000
    assert '<td rowspan="10000">a</td>' in html
    assert html.count("<td>x</td>") == 9999
    wide = ["- - a\n" + "  - <\n" * 99999]
    html = tovel.to_html(list_table(wide), extensions=["list-table"])
    assert '<tr><td colspan="100000">a</td></tr>' in html


def test_without_the_extension_the_container_is_written_as_it_is():
    source = list_table(["- - a\n"])
    assert tovel.to_html(source).startswith('<div class="list-table">')
    assert tovel.to_html(source, extensions=["list-table"]).startswith("<table>")
