import inspect

import pytest

import tovel

# The rules whose message is one fixed text.
FIXED_MESSAGES = {
    "unattached-block-attribute": (
        "This block attribute reaches no block: the document or the container holding it ended "
        "first, so nothing is emitted for it. Move it in front of the block it belongs to, or "
        "delete it."
    ),
    "quote-fence-ends-the-quote-above": (
        'A "::: >" opener at the column of the quote above it ENDS that quote and opens a '
        "sibling one; the two render as adjacent blockquotes, not one nested in the other. "
        'Write "> ::: >" to nest it, or leave a blank line to make two quotes deliberate.'
    ),
    "figure-group-nested": (
        "Composite figures do not nest (PART 9 \u00a74c): a bare `::: figure` opener inside an "
        "open group's body stays a generic container. Close the outer group first, or drop the "
        "inner fence."
    ),
    "figure-group-opener-metadata": (
        "A `::: figure` opener carrying a quoted title or a [label] stays a generic container, "
        "not a composite figure: the group has no title or label slot (PART 9 \u00a74c). Its "
        "one authored metadata channel is the `^ ` caption after the closing fence."
    ),
    "figure-group-empty": "This figure group has no captionable panel.",
    "figure-group-single-panel": (
        "This figure group has one panel; a plain figure does not need the group wrapper."
    ),
    "figure-group-panel-number": (
        "A `#` placeholder in a panel caption stays literal: panels are not sequence units, so "
        "it has nothing to resolve against (PART 9 \u00a74c). Number the GROUP caption instead, "
        "or drop the `#`."
    ),
    "references-placement-in-container": (
        'This "::: references" marker is inside a container and does not place the reference '
        "list. Move it to document level, or remove it if no placement is needed."
    ),
    "definition-term-block-folded": (
        "This block opener is indented under a definition term, which has no content column, "
        "so it folds into the term as text. Dedent it to the container's content column to "
        'open the block, or put it in the term\'s ": " description.'
    ),
    "braced-comment-in-a-template-source": (
        "This `{% \u2026 %}` comment is a template tag. Liquid and Nunjucks render before the "
        "converter runs, so a page that wraps its tags in `{% raw %}` hands Tovel bare template "
        "text - and PART 9 \u00a721a makes that text a comment. Reported, never rewritten: only "
        "the author knows which of the two the document meant."
    ),
    "table-width-total": "The specified table column widths total more than 100%.",
    "table-column-overlap": (
        "A column supplies the same alignment axis both in the table and in a table attribute; "
        "the in-table marker wins."
    ),
    "djot-plus-bullet": "Use a dash for a Tovel list item.",
    "djot-superscript-caret": "Use {^text^} for Tovel superscript.",
    "raw-block-syntax": (
        "Use a fence followed by =FORMAT for a raw block; raw FORMAT does not open one."
    ),
    "footnotes-placement-in-container": (
        "This contained footnotes marker does not place the endnotes. Move it to document level."
    ),
    "markdown-strong-double-star": "Use single asterisks for Tovel strong text.",
    "markdown-strikethrough-double-tilde": "Use single tildes for Tovel strikethrough.",
    "bidi-control-in-source": (
        "This bidi control is preserved by canonical Tovel but removed from presentation output."
    ),
    "block-marker-as-text": (
        "This block-shaped marker parsed as text. Check its syntax and container indentation."
    ),
    "heading-trailing-attribute": (
        "A heading's trailing attribute block is literal text. Move it to its own line above the "
        "heading."
    ),
    "fence-opener-fallback": (
        "This fence has an invalid info string and parses as paragraph content. Use a language, "
        "optional quoted title, and optional label."
    ),
    "fence-delimiter-indentation": (
        "This fence is indented past its container's content column and does not open a code "
        "block."
    ),
    "blockquote-marker-without-space": "A blockquote marker must be bare or followed by a space.",
    "empty-include-path": "This include-shaped text has no path. Add a path or remove the braces.",
    "table-cell-attribute-before-marker": (
        "Write the alignment marker before the cell attribute block, and end the marker run with "
        "a space."
    ),
    "tovel-version-unsupported": (
        "The declared Tovel version is newer than or unrecognized by this engine."
    ),
    "unclosed-container-fence": (
        "This colon-fenced container has no closer. Add a bare fence of the same width."
    ),
}
FENCE_TITLE_MESSAGES = (
    "A fence title must use straight double quotes; put attributes on a separate preceding line.",
    "Invalid container metadata was dropped. Use a straight-double-quoted title or a bracketed "
    "label; the container and its children are preserved.",
)

# Each rule's hits and near misses: the source, the extensions, and every warning expected as
# (rule, line, column, the marked text).
CASES = [
    # unattached attr
    ('Para\n\n{#a}\n', None, [
        ('unattached-block-attribute', 3, 1, '{#a}'),
    ]),
    # unattached attr in quote
    ('> text\n>\n> {.x}\n\nafter\n', None, [
        ('unattached-block-attribute', 3, 3, '{.x}'),
    ]),
    # attached attr
    ('{#a}\nPara\n', None, [
    ]),
    # kbd value on span
    ('[x]{kbd=Ctrl}\n', None, [
        ('semantic-attribute-value-ignored', 1, 1, '[x]{kbd=Ctrl}'),
    ]),
    # abbr time on span
    ('[x]{abbr="Hyper" time=2020}\n', None, [
    ]),
    # empty kbd
    ('[x]{kbd=""}\n', None, [
    ]),
    # samp without ext
    ('[x]{samp=val}\n', None, [
    ]),
    # samp with ext
    ('[x]{samp=val}\n', ['semantic-span'], [
        ('semantic-attribute-value-ignored', 1, 1, '[x]{samp=val}'),
    ]),
    # abbr time on paragraph
    ('{abbr=HTML time=now}\nPara\n', None, [
        ('semantic-attribute-outside-span', 2, 1, 'Para'),
        ('semantic-attribute-outside-span', 2, 1, 'Para'),
    ]),
    # cite on quote
    ('{cite=x}\n> quote\n', None, [
    ]),
    # quote fence
    ('> quote\n::: >\nfenced\n:::\n', None, [
        ('quote-fence-ends-the-quote-above', 2, 1, '::: >\nfenced\n:::'),
    ]),
    # quote fence after blank
    ('> quote\n\n::: >\nfenced\n:::\n', None, [
    ]),
    # fenced quote first
    ('::: >\nfenced\n:::\n> quote\n', None, [
    ]),
    # group one panel
    ('::: figure\n![a](b.png)\n^ one\n:::\n', None, [
        ('figure-group-single-panel', 1, 1, '::: figure\n![a](b.png)\n^ one\n:::'),
    ]),
    # group two tables
    ('::: figure\n| a |\n^ T1\n\n| b |\n^ T2\n:::\n', None, [
    ]),
    # group empty
    ('::: figure\n:::\n', None, [
        ('figure-group-empty', 1, 1, '::: figure\n:::'),
    ]),
    # group paragraphs
    ('::: figure\ntext\n:::\n', None, [
        ('figure-group-empty', 1, 1, '::: figure\ntext\n:::'),
    ]),
    # panel number
    ('::: figure\n![a](b.png)\n^ Figure # one\n\n![c](d.png)\n^ two\n:::\n', None, [
        ('figure-group-panel-number', 3, 10, '#'),
    ]),
    # panel number in emphasis
    ('::: figure\n![a](b.png)\n^ Figure _#_ one\n\n![c](d.png)\n^ two\n:::\n', None, [
    ]),
    # nested group
    ('::: figure\n::: figure\n![a](b.png)\n^ x\n:::\n\n![c](d.png)\n^ two\n:::\n', None, [
        ('figure-group-single-panel', 1, 1, '::: figure\n::: figure\n![a](b.png)\n^ x\n:::\n\n![c](d.png)\n^ two\n:::'),
        ('figure-group-nested', 2, 1, '::: figure\n![a](b.png)\n^ x\n:::'),
    ]),
    # opener metadata
    ('- ::: figure "T"\n  :::\n', None, [
        ('figure-group-opener-metadata', 1, 3, '::: figure "T"\n  :::'),
    ]),
    # references top
    ('::: references\n:::\n', ['citations'], [
    ]),
    # references in item
    ('- a\n\n  ::: references\n  :::\n', ['citations'], [
        ('references-placement-in-container', 3, 3, '::: references\n  :::'),
    ]),
    # references in item no ext
    ('- a\n\n  ::: references\n  :::\n', None, [
    ]),
    # term fold
    (':: term\n   ::: note\n   x\n: desc\n', None, [
        ('definition-term-block-folded', 2, 4, '::: note'),
    ]),
    # term fold in code
    (':: term `a\n   ::: note` b\n: desc\n', None, [
    ]),
    # term fold after code
    (':: term `a\n   ::: note` b\n   ::: x\n   ::: y\n: desc\n', None, [
        ('definition-term-block-folded', 3, 4, '::: x'),
    ]),
    # span marker left
    ('| a | b |\n| < | c |\n', None, [
        ('table-span-marker-blocked', 2, 3, '<'),
    ]),
    # span marker above
    ('| ^ | b |\n| c | d |\n', None, [
        ('table-span-marker-blocked', 1, 3, '^'),
    ]),
    # span marker merged
    ('| a | b |\n| ^ | < |\n', None, [
        ('table-span-marker-blocked', 2, 7, '<'),
    ]),
    # braced comments
    ('{% if x %}\n\ntext {% endif %} more\n\n{% comment %}\n\n{% iffy %}\n\n{% if %}\n\n{% formula x %}\n', None, [
        ('braced-comment-in-a-template-source', 1, 1, '{% if x %}'),
        ('braced-comment-in-a-template-source', 3, 6, '{% endif %}'),
    ]),
    # braced in code
    ('`{% raw %}`\n\n```\n{% raw %}\n```\n', None, [
    ]),
    # aligns arity
    ('{aligns="<,>"}\n| a | b | c |\n', None, [
        ('table-column-arity', 1, 2, 'aligns'),
    ]),
    # valigns only
    ('{valigns=^}\n| a | b | c |\n', None, [
        ('table-column-arity', 1, 2, 'valigns'),
    ]),
    # widths total
    ('{widths=60,50}\n| a | b |\n', None, [
        ('table-width-total', 1, 2, 'widths'),
    ]),
    # widths percent
    ('{widths=60%,50%}\n| a | b |\n', None, [
    ]),
    # aligns overlap
    ('{aligns=<,>}\n|=< a | b |\n', None, [
        ('table-column-overlap', 1, 2, 'aligns'),
    ]),
    # no row below
    ('{aligns=<,>}\n\n| a | b |\n', None, [
    ]),
    # table lines under CR LF; a lone CR does not end a table line
    ('{aligns="<,>"}\r\n| a | b | c |\r\n|<a |\r\n', None, [
        ('table-column-arity', 1, 2, 'aligns'),
        ('table-alignment-run-padding', 3, 2, '<'),
    ]),
    ('{aligns="<,>"}\r| a | b | c |\r', None, [
    ]),
    # a colon fence after its attribute line
    ('{.x}\n::: note Title\n:::\n', None, [
        ('fence-title-syntax', 2, 1, '::: note Title'),
    ]),
    # alignment runs
    ('|<a |< b |<<c |<<<d |=<<x |<\n', None, [
        ('table-alignment-run-padding', 1, 2, '<'),
        ('table-alignment-run-padding', 1, 11, '<<'),
        ('table-alignment-run-padding', 1, 23, '<<'),
    ]),
    # plus bullet
    ('+ item\n', None, [
        ('djot-plus-bullet', 1, 1, '+'),
    ]),
    # strong
    ('Some **strong** text and \\**not** this.\n', None, [
        ('markdown-strong-double-star', 1, 6, '**strong**'),
    ]),
    # strong over line
    ('Some **strong\nstill** text.\n', None, [
        ('markdown-strong-double-star', 1, 6, '**strong\nstill**'),
    ]),
    # strong over blank
    ('Some **strong\n\nstill** text.\n', None, [
    ]),
    # strike
    ('A ~~gone~~ word.\n', None, [
        ('markdown-strikethrough-double-tilde', 1, 3, '~~gone~~'),
    ]),
    # caret
    ('x^2^ and {^ok^} and [^a] b [^a]\n\n[^a]: n\n', None, [
        ('djot-superscript-caret', 1, 2, '^2^'),
    ]),
    # bidi
    ('Text with \u202e override\n\n```\ncode \u2066 x\n```\n', None, [
        ('bidi-control-in-source', 1, 11, '\u202e'),
        ('bidi-control-in-source', 4, 6, '\u2066'),
    ]),
    # heading attr
    ('# Heading {.cls}\n\n# Heading {#id} x\n', None, [
        ('heading-trailing-attribute', 1, 11, '{.cls}'),
    ]),
    # raw fence
    ('``` raw html\nx\n```\n', None, [
        ('raw-block-syntax', 1, 1, '``` raw html'),
    ]),
    # fence fallback
    ('para\n```bad info "x\n', None, [
        ('fence-opener-fallback', 2, 1, '```bad info "x'),
    ]),
    # fence indentation
    ('para\n   ```\n   x\n', None, [
        ('fence-delimiter-indentation', 2, 4, '```'),
    ]),
    # quote marker
    ('>quote\n>\n> ok\n>> nested\n', None, [
        ('blockquote-marker-without-space', 1, 1, '>quote'),
        ('blockquote-marker-without-space', 4, 1, '>> nested'),
    ]),
    # cell attr
    ('|{.x}< a | b |\n', None, [
        ('table-cell-attribute-before-marker', 1, 2, '{.x}<'),
    ]),
    # empty include
    ('Text {{}} and {{ }} and {{ #sec}} and {{#sec}} and {{file.md}}\n\n`{{}}`\n', None, [
        ('empty-include-path', 1, 6, '{{}}'),
        ('empty-include-path', 1, 15, '{{ }}'),
        ('empty-include-path', 1, 25, '{{ #sec}}'),
    ]),
    # footnotes contained
    ('- a\n\n  ::: footnotes\n  :::\n\n::: footnotes\n:::\n', None, [
        ('footnotes-placement-in-container', 3, 3, '::: footnotes\n  :::'),
    ]),
    # block marker
    ('::: note:x\n\n:::: *w*\n\n{.x} para\n', None, [
        ('block-marker-as-text', 1, 1, ':::'),
        ('block-marker-as-text', 3, 1, '::::'),
        ('block-marker-as-text', 5, 1, '{.'),
    ]),
    # fence title
    ('  ::: note Title here\n', None, [
        ('fence-title-syntax', 1, 3, '::: note Title here'),
    ]),
    # container metadata
    ('::: note Title\n:::\n', None, [
        ('fence-title-syntax', 1, 1, '::: note Title'),
    ]),
    # overindented
    ('- item\n      > quoted\n', None, [
        ('list-item-block-overindented', 2, 7, '>'),
    ]),
    # aligned
    ('- item\n  > quoted\n', None, [
    ]),
    # detached
    ('- item\n\n # heading\n', None, [
        ('list-item-body-detached', 3, 2, '#'),
    ]),
    # detached after text
    ('- item\ntext\n # heading\n', None, [
    ]),
    # table rows
    ('- item\n    | a |\n    | b |\n', None, [
        ('list-item-block-overindented', 2, 5, '|'),
    ]),
    # fenced code in item
    ('- item\n    ```\n    # not\n    ```\n    # yes\n', None, [
        ('list-item-block-overindented', 2, 5, '```'),
        ('list-item-block-overindented', 5, 5, '#'),
    ]),
    # closed fence
    ('::: note\ntext\n:::\n', None, [
    ]),
    # wider closer
    ('::: note\ntext\n::::\n', None, [
        ('unclosed-container-fence', 1, 1, ':::'),
        ('colon-fence-length-mismatch', 3, 1, '::::'),
        ('unclosed-container-fence', 3, 1, '::::'),
    ]),
    # caption after closer
    ('::: figure\n![a](b.png)\n^ one\n\n![c](d.png)\n^ two\n:::\n^ Group\n', None, [
    ]),
    # one closer for two
    ('::: outer\n::: inner\ntext\n:::\n', None, [
        ('unclosed-container-fence', 1, 1, ':::'),
    ]),
    # length mismatch
    (':::: outer\n::: \ntext\n::::\n', None, [
        ('colon-fence-length-mismatch', 2, 1, ':::'),
        ('unclosed-container-fence', 2, 1, ':::'),
        ('colon-fence-length-mismatch', 4, 1, '::::'),
        ('unclosed-container-fence', 4, 1, '::::'),
    ]),
    # front matter version
    ('---\ntovel-version: 0.2\n---\nText\n', None, [
        ('tovel-version-unsupported', 2, 16, '0.2'),
    ]),
    # front matter ok
    ('---\ntovel-version: 0.1.0\n---\nText\n', None, [
    ]),
    # stamp version
    ('Text 9.0\n%% tovel-version: 9.0\n', None, [
        ('tovel-version-unsupported', 2, 19, '9.0'),
    ]),
    # stamp ok
    ('Text\n%% tovel-version: 0.1\n', None, [
    ]),
    # explicit heading ids
    ('{#x}\n# A\n\n{#x}\n# B\n', None, [
        ('duplicate-heading-id', 5, 1, '# B'),
    ]),
    # same headings
    ('# Same\n\n# Same\n', None, [
        ('duplicate-heading-id', 3, 1, '# Same'),
    ]),
    # case label
    ('[text][Foo]\n\n[foo]: /u\n', None, [
        ('unresolved-reference-link', 1, 1, '[text][Foo]'),
    ]),
    # no label
    ('[text][nope]\n', None, [
        ('unresolved-reference-link', 1, 1, '[text][nope]'),
    ]),
    # collapsed mixed
    ('[Foo][]\n\n# foo\n\n[FOO]: /u\n', None, [
        ('unresolved-reference-link', 1, 1, '[Foo][]'),
    ]),
    # image case
    ('![img][Foo]\n\n[foo]: /u\n', None, [
        ('unresolved-reference-link', 1, 1, '![img][Foo]'),
    ]),
    # image no
    ('![img][nope]\n', None, [
        ('unresolved-reference-link', 1, 1, '![img][nope]'),
    ]),
    # crossref case
    ('</#Intro>\n\n# intro\n', None, [
        ('broken-crossref', 1, 1, '</#Intro>'),
    ]),
    # crossref cell
    ('</#cell>\n\n|{#cell} a |\n', None, [
        ('broken-crossref', 1, 1, '</#cell>'),
    ]),
    # crossref none
    ('</#nothing>\n', None, [
        ('broken-crossref', 1, 1, '</#nothing>'),
    ]),
    # footnote refs
    ('Text[^a] [^b] ^[inline]\n\n[^a]: note\n', None, [
        ('unresolved-footnote', 1, 10, '[^b]'),
    ]),
    # footnote defs
    ('[^a]: one\n[^a]: two\n[^ a ]: three\n[^a  ]: four\n[^b]: x\n\nuse [^a]\n', None, [
        ('duplicate-footnote-definition', 2, 1, '[^a]:'),
        ('footnote-labels-differ-only-in-whitespace', 3, 1, '[^ a ]:'),
        ('footnote-labels-differ-only-in-whitespace', 4, 1, '[^a  ]:'),
        ('unused-footnote-definition', 5, 1, '[^b]:'),
    ]),
    # fragment links: an id in another case, in a footnote body too; the top of the page, the
    # part before ":~:", and empty targets are fine
    ('# Intro\n\n[a](#Intro) [b](#intro) [c](#ToP) [d](#Intro:~:text=x) [e](#:~:x) [f](#)'
     '[^n]\n\n[^n]: [g](#INTRO)\n', None, [
        ('broken-fragment-link', 3, 13, '[b](#intro)'),
        ('broken-fragment-link', 5, 7, '[g](#INTRO)'),
    ]),
    # fragment links the renderer drops (image description, link in a link) are not checked
    ('![see [x](#nope)](i.png) [outer [inner](#nope)](#Intro)\n\n# Intro\n', None, [
    ]),
    # percent escapes: decoded to match; a malformed escape stays as written
    ('# \u00e9t\u00e9\n\n[x](#%C3%A9t%C3%A9) [y](#%zz%C3%A9t%C3%A9) [z](#%C3%A9t%C3%A)\n', None, [
        ('broken-fragment-link', 3, 21, '[y](#%zz%C3%A9t%C3%A9)'),
        ('broken-fragment-link', 3, 44, '[z](#%C3%A9t%C3%A)'),
    ]),
    # "name" counts on an "a" element only; character references are resolved
    ('```=html\n<a name="n1"></a><span name="n2"></span><p id="a&amp;b"></p>\n```\n\n'
     '[x](#n1) [y](#n2) [z](#a&b)\n', None, [
        ('broken-fragment-link', 5, 10, '[y](#n2)'),
    ]),
    # "ref-" and "cite-" targets are left to the citations extension (case-sensitive)
    ('[r](#ref-a) [c](#cite-b) [x](#Ref-a)\n', None, [
        ('broken-fragment-link', 1, 1, '[r](#ref-a)'),
        ('broken-fragment-link', 1, 13, '[c](#cite-b)'),
        ('broken-fragment-link', 1, 26, '[x](#Ref-a)'),
    ]),
    ('[r](#ref-a) [c](#cite-b) [x](#Ref-a)\n', ['citations', 'semantic-span'], [
        ('broken-fragment-link', 1, 26, '[x](#Ref-a)'),
    ]),
    # another extension may add ids the check cannot see, so it does not run
    ('[x](#nope)\n', ['semantic-span'], [
        ('broken-fragment-link', 1, 1, '[x](#nope)'),
    ]),
    ('[x](#nope)\n', ['citations', 'toc'], [
    ]),
]


def marked(source, warnings):
    return [(w["rule"], w["line"], w["column"], source[w["start"] : w["end"]]) for w in warnings]


@pytest.mark.parametrize("source, extensions, expected", CASES)
def test_rules_hit_and_miss(source, extensions, expected):
    warnings = tovel.lint(source, extensions)
    assert marked(source, warnings) == expected
    for warning in warnings:
        if warning["rule"] in FIXED_MESSAGES:
            assert warning["message"] == FIXED_MESSAGES[warning["rule"]]
        elif warning["rule"] == "fence-title-syntax":
            assert warning["message"] in FENCE_TITLE_MESSAGES


def only(source, extensions=None):
    warnings = tovel.lint(source, extensions)
    assert len(warnings) == 1, warnings
    return warnings[0]


def test_semantic_attribute_messages():
    assert only("[x]{kbd=Ctrl}\n")["message"] == (
        'Value on the semantic attribute "kbd" is discarded: it selects the <kbd> element and '
        "reaches no output. Only abbr, dfn and time carry a value (as title or datetime)."
    )
    outside = (
        '"{0}" is a semantic span attribute (PART 9 \u00a710) and only applies to an ordinary '
        "[content]{{attrs}} span; on {1} it stays a raw attribute and renders as {0}=\"{2}\"."
    )
    shown = [
        ("HTML", "HTML"),
        ("<b>&", "&lt;b&gt;&amp;"),
        ("javascript:alert(1)", ""),  # a denied scheme is blanked
        ("\u00e9" * 120, "\u00e9" * 120),
        ("a" * 200, "a" * 120 + "\u2026"),
    ]
    for value, text in shown:
        warning = only(f'{{abbr="{value}"}}\nP\n')
        assert warning["message"] == outside.format("abbr", "paragraph", text)
    # Records and containers are named by their own type names.
    assert only("{kbd=k}\n- item\n")["message"] == outside.format("kbd", "list", "k")
    assert only("|{kbd=k} a |\n")["message"] == outside.format("kbd", "table_cell", "k")


def test_span_marker_reasons():
    message = (
        'The "{0}" span marker cannot extend a cell. {1} It renders as a cell of its own; '
        'escape it as "\\{0}" to keep the character as text, or remove it.'
    )
    cases = [
        ("| a | b |\n| < | c |\n", "<", "There is no cell to its left to widen."),
        (
            "| a | b |\n| ^ | < |\n",
            "<",
            "The cell to its left starts in an earlier row, so widening it would cover cells "
            "already placed.",
        ),
        ("| ^ | b |\n| c | d |\n", "^", "There is no cell above it to extend."),
        ("| a |\n| b | ^ |\n", "^", "There is no cell above it to extend."),
        ("| a | < |\n| ^ | x |\n", "^", "Extending the cell above would cover another cell."),
    ]
    for source, marker, reason in cases:
        assert only(source)["message"] == message.format(marker, reason)


def test_table_line_messages():
    assert only('{aligns="<,>"}\n| a | b | c |\n')["message"] == (
        "aligns supplies 2 column entries for a 3-column table; the unset tail is valid but may "
        "be accidental."
    )
    assert only("|=<<x |\n")["message"] == (
        'The table alignment run "<<" has no terminating space, so it is literal cell content. '
        "Add a space after the run to make it alignment."
    )


def test_list_item_and_fence_width_messages():
    message = (
        "This block opener does not use the list item's content column {}. Align it with that "
        "column, or escape it to keep literal text."
    )
    assert only("- item\n      > quoted\n")["message"] == message.format(2)
    assert only("1. item\n\n  # heading\n")["message"] == message.format(3)
    mismatch = [w for w in tovel.lint(":::: outer\n::: \ntext\n::::\n") if "length" in w["rule"]]
    assert mismatch[0]["message"] == (
        "This bare fence has 3 colons; the enclosing fence requires 4."
    )


def test_reference_messages():
    def message(source):
        return only(source)["message"]

    assert message("{#x}\n# A\n\n{#x}\n# B\n") == (
        'Heading id "x" collides with another heading or an explicit id.'
    )
    assert message("[text][nope]\n") == "Reference link has no matching definition or heading."
    assert message("[text][Foo]\n\n[foo]: /u\n[fOO]: /v\n") == (
        "Reference link [text][Foo] matches no definition or heading; the labels \"fOO\" and "
        '"foo" differ only in case, and reference labels are case-sensitive, so it renders as '
        "literal text."
    )
    assert message("[Foo][]\n\n# foo\n\n[FOO]: /u\n") == (
        'Reference link [Foo][] matches no definition or heading; the label "FOO" and the '
        'heading "foo" differ only in case, and reference labels are case-sensitive, so it '
        "renders as literal text."
    )
    # An image never matches a heading, collapsed or not.
    assert message("![Foo][]\n\n# foo\n") == (
        "Reference image ![Foo][] has no matching link definition; it renders as literal text."
    )
    assert message("![img][Foo]\n\n[foo]: /u\n") == (
        'Reference image ![img][Foo] matches no link definition; the label "foo" differs only '
        "in case, and reference labels are case-sensitive, so it renders as literal text."
    )
    assert message("</#cell>\n\n|{#cell} a |\n") == (
        'Cross-reference </#cell> names the id "cell", which is on a table cell; a '
        "cross-reference reaches only headings and numbered captions, so it renders as the "
        'literal text "</#cell>". Link to it with [text](#cell).'
    )
    assert message("</#\u00c9t\u00e9>\n\n# \u00e9t\u00e9\n") == (
        "Cross-reference </#\u00c9t\u00e9> matches no id; the id \"\u00e9t\u00e9\" differs only "
        'in case, and cross-references are case-sensitive, so it renders as the literal text '
        '"</#\u00c9t\u00e9>".'
    )
    assert message("Text[^b]\n") == "Footnote reference [^b] has no matching definition."
    assert message("[^a]: x\n") == (
        "Footnote definition [^a] is never referenced and is omitted from rendered output."
    )
    assert message("[^a]: one\n[^a]: two\n\n[^a]\n") == (
        "Duplicate footnote definition [^a] is ignored; the first definition wins."
    )
    assert message("[^a b]: one\n[^a  b]: two\n\n[^a b]\n") == (
        "Footnote labels [^a  b] and [^a b] differ only in whitespace; the first definition "
        "wins."
    )


def test_fragment_link_messages():
    assert only("# Intro\n\n[x](#nope:~:text=a)\n")["message"] == (
        'Link to "#nope:~:text=a" matches no id in this document, so the link goes nowhere.'
    )
    # The real id is named as the page holds it; the destination as written.
    assert only("# \u00e9t\u00e9\n\n[x](#%C3%89T%C3%89)\n", ["citations"])["message"] == (
        'Link to "#%C3%89T%C3%89" matches no id; the id "\u00e9t\u00e9" differs only in case, '
        "and fragment links are case-sensitive, so the link goes nowhere."
    )


def test_footnote_definition_lines_behind_markers_and_outside_code():
    # Indented lines and lines behind list or description markers are definition lines; lines
    # of code blocks, comments and code spans are not.
    source = (
        "Use [^a] and [^b].\n\n[^a]: one\n\n[^b]: two\n\n  \t[^b]: tabbed\n\n- [^a]: item\n\n"
        "```\n[^b]: in code\n```\n\n%%%\n[^a]: in a comment\n%%%\n\nSee `[^b]: code span`\n"
    )
    assert marked(source, tovel.lint(source)) == [
        ("duplicate-footnote-definition", 7, 4, "[^b]:"),
        ("duplicate-footnote-definition", 9, 3, "[^a]:"),
    ]


def test_order_of_equal_spans():
    # Equal spans: rule ids byte by byte; equal keys: the order of emission (abbr, then time).
    source = "{#dup}\n# One\n\n# Dup\n\n{abbr=x time=y}\n# Dup\n"
    warnings = tovel.lint(source)
    assert [w["rule"] for w in warnings] == [
        "duplicate-heading-id",
        "semantic-attribute-outside-span",
        "semantic-attribute-outside-span",
    ]
    assert [w["message"][:6] for w in warnings[1:]] == ['"abbr"', '"time"']
    assert len({(w["start"], w["end"]) for w in warnings}) == 1


@pytest.mark.parametrize(
    "source, expected",
    [
        # CR LF, lone CR and LF ends: lines and offsets count each break once per line.
        ("a\r\n>x\r\nb **c**\r\n", [(2, 1, ">x"), (3, 3, "**c**")]),
        ("a\r>x\rb **c**\r", [(2, 1, ">x"), (3, 3, "**c**")]),
        ("a\n>x\nb **c**\n", [(2, 1, ">x"), (3, 3, "**c**")]),
        # Columns count code points: two- and four-byte characters before the span.
        ("\u00e9\n>x\n\U0001F600 **c**\n", [(2, 1, ">x"), (3, 3, "**c**")]),
        ("\u00e9\u00e9 **c** \U0001F600 **d**", [(1, 4, "**c**"), (1, 12, "**d**")]),
        # Many matches on one line, a blank line after them: each is judged by its own span.
        ("**a** " * 3 + "**b\n\nc**", [(1, 1, "**a**"), (1, 7, "**a**"), (1, 13, "**a**")]),
        ("**a** **b\nc**\n\n**d**", [(1, 1, "**a**"), (1, 7, "**b\nc**"), (4, 1, "**d**")]),
    ],
)
def test_spans_across_line_ends_and_characters(source, expected):
    got = [(w["line"], w["column"], source[w["start"] : w["end"]]) for w in tovel.lint(source)]
    assert got == expected


def test_tabs_count_to_the_next_multiple_of_four():
    # "\t- a" puts the marker at column 4, the content at 6; a tab and a tab reach column 8.
    warning = only("\t- a\n\t\t> q\n")
    assert warning["rule"] == "list-item-block-overindented"
    assert "content column 6." in warning["message"]
    assert only("- a\n\t  > q\n")["rule"] == "list-item-block-overindented"
    assert tovel.lint("- a\n  > q\n") == []


def test_offsets_are_code_points_up_to_the_end():
    warning = only("\u00e9\n{#a}")
    assert (warning["start"], warning["end"]) == (2, 6)
    warning = only("\U0001F600\n{#a}")
    assert (warning["start"], warning["end"]) == (2, 6)
    # A span that reaches the end of the source ends at its length in code points.
    source = "Text \u00e9 ~~\u00e9\u00e9~~"
    warning = only(source)
    assert warning["end"] == len(source)


def test_lint_function():
    assert str(inspect.signature(tovel.lint)) == "(source, extensions=None)"
    doc = tovel.lint.__doc__
    assert doc.startswith(
        "Report constructs that parse and render, but not the way the author meant."
    )
    assert "code point offsets" in doc and "extensions is the only option" in doc
    warning = tovel.lint("{#a}")[0]
    assert list(warning) == ["line", "column", "rule", "message", "start", "end"]
    assert tovel.lint("{#a}") == tovel.lint("{#a}", None) == tovel.lint("{#a}", [])
    assert tovel.lint(source="{#a}", extensions=("citations",)) == tovel.lint("{#a}")
    with pytest.raises(ValueError, match='^unknown tovel extension: "nope" \\(supported: '):
        tovel.lint("{#a}", ["citations", "nope"])
    for bad in (lambda: tovel.lint(), lambda: tovel.lint(1), lambda: tovel.lint("x", "tabs"),
                lambda: tovel.lint("x", [1]), lambda: tovel.lint("x", mode="static")):
        with pytest.raises(TypeError):
            bad()
