"""Heading numbers: references repeat heading titles only within the output budget.

The HTML of ordinary cases lives in tests/fixtures/html/ext_heading_numbers.txt.
"""
import tovel


def test_references_to_a_long_title_fall_back_to_the_number_once_the_budget_is_spent():
    title = "word " * 2000  # 10,000 bytes
    source = "{#t}\n# " + title + "\n\n" + "</#t> " * 20_000 + "\n"
    html = tovel.to_html(source, extensions=["heading-numbers"], sections=False)
    full = html.count('<a href="#t">Section 1 - word')
    short = html.count('<a href="#t">Section 1</a>')
    assert full + short == 20_000
    # The titles repeated stay within the larger of 1,000,000 bytes and 8 times the source.
    budget = max(1_000_000, 8 * len(source.encode()))
    assert 0 < full * len(title.strip()) <= budget
    assert len(html) < 2 * budget
    # The references after the first that no longer fits all read as the number.
    assert html.rindex("Section 1 - word") < html.index('<a href="#t">Section 1</a>')
