"""Index lists within the index budget.

The HTML of ordinary cases lives in tests/fixtures/html/ext_index.txt.
"""
import re

import tovel


def test_index_lists_stay_within_the_budget_and_write_whole_entries():
    marks = " ".join(f":index[term{n:05}]" for n in range(3000))
    source = marks + "\n\n" + "::: index\n:::\n\n" * 50
    html = tovel.to_html(source, extensions=["index"])
    lists = re.findall(r'<ul class="index">\n(.*?)\n</ul>', html, re.S)
    assert len(lists) == 50
    entries = [entry for found in lists for entry in found.split("\n") if entry]
    # Every entry is written with its back-link or not at all.
    assert all(re.fullmatch(r"  <li>term\d{5} <a [^>]*>↩</a></li>", e) for e in entries)
    budget = max(1_000_000, 8 * len(source.encode()))
    # An entry pays for its head and back-links; the closing tag is free.
    assert sum(len(e.encode()) - len("</li>") for e in entries) <= budget
    # The first list is whole; once an entry does not fit, later lists are empty.
    assert lists[0].count("<li>") == 3000
    assert lists[-1] == ""
    sizes = [found.count("<li>") for found in lists]
    assert sizes == sorted(sizes, reverse=True)
