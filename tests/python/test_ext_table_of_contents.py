"""Tables of contents: the placement budget and links that follow the writer's heading ids.

The HTML of ordinary cases lives in tests/fixtures/html/ext_table_of_contents.txt.
"""
import re

import tovel

FULL = re.compile(r'<nav class="toc" aria-label="Table of contents">\n<ul>\n.*?</nav>', re.S)
EMPTY = '<nav class="toc" aria-label="Table of contents"></nav>'


def test_many_directives_over_many_headings_stay_within_the_budget():
    headings = "".join(f"# Heading number {n}\n\n" for n in range(2000))
    source = headings + "::: toc\n:::\n\n" * 100
    html = tovel.to_html(source, extensions=["toc"])
    full = FULL.findall(html)
    # The budget is the larger of 1,000,000 bytes and 8 times the source.
    assert 0 < len(full) < 100
    assert sum(len(nav) for nav in full) <= max(1_000_000, 8 * len(source.encode()))
    # Once a list does not fit, every later directive is written empty.
    assert html.count(EMPTY) == 100 - len(full)
    assert html.rindex(EMPTY) > html.rindex(full[-1])


def test_headings_repeated_in_other_places_link_where_the_writer_puts_them():
    source = "- # Same\n\n# Same\n\n> # Same\n\n::: toc\n:::\n\n# Same\n"
    html = tovel.to_html(source, extensions=["toc", "heading-permalinks"])
    written = re.findall(r'<h1 id="([^"]+)"|<section id="([^"]+)"', html)
    ids = [a or b for a, b in written]
    assert ids == ["Same", "Same-2", "Same-3", "Same-4"]
    toc = FULL.search(html).group(0)
    assert re.findall(r'href="#([^"]+)"', toc) == ids
    assert re.findall(r'href="#([^"]+)" class="permalink"', html) == ids


def test_deep_documents_pass_every_heading_and_term_extension_on_a_small_stack():
    import threading

    extensions = [
        "toc", "table-of-contents", "heading-numbers", "heading-reference",
        "heading-permalinks", "heading-level-shift", "external-links", "glossary", "index",
        "color-swatch",
    ]  # fmt: skip
    sources = [
        "> " * 5000 + "# [[Deep]] :index[x] [a](https://x)\n\n# Deep\n\n::: toc\n:::\n",
        "- " * 5000 + "::: index\n" + "*a " * 3000 + ":index[y]\n",
    ]
    outcome = {}

    def work():
        try:
            outcome["html"] = [tovel.to_html(s, extensions=extensions) for s in sources]
        except BaseException as error:  # reported below
            outcome["error"] = error

    old = threading.stack_size(512 * 1024)
    try:
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    assert "error" not in outcome, outcome.get("error")
    assert all(html.startswith("<") for html in outcome["html"])
