"""Heading references: no provisional link survives, wherever the parser made one.

The HTML of ordinary cases lives in tests/fixtures/html/ext_heading_references.txt.
"""
import pytest

import tovel


@pytest.mark.parametrize(
    "source",
    [
        "![i](p.png)\n^ Caption [[Install]] and [[Gone]]\n",
        "{+inserted [[Install]] and [[Gone]]+}\n",
        "{-deleted [[Install]] [[Gone]]-} {~[[Install]]~>[[Gone]]~}\n",
        "Note ^[inline [[Install]] [[Gone]]].\n",
        "| a |\n|---|\n| b |\n^ Table [[Install]] [[Gone]]\n",
        '::: warning "Title [[Install]] [[Gone]]"\nx\n:::\n',
        "::: |\nVerse [[Install]] [[Gone]]\n:::\n",
        ":: Term [[Install]] [[Gone]]\n: def\n",
        # A carrier title made by an earlier extension.
        '::: toc "See [[Install]] [[Gone]]"\n:::\n',
    ],
    ids=["caption", "insert", "delete", "note", "table-caption", "title", "verse", "term",
         "carrier-title"],
)
def test_references_resolve_or_become_text_everywhere(source):
    html = tovel.to_html(
        "# Install\n\n" + source, extensions=["toc", "heading-reference"], sections=False
    )
    assert "data-heading-ref" not in html
    assert 'href=""' not in html
    assert '<a href="#Install" class="heading-ref">Install</a>' in html
    assert "[[Gone]]" in html

