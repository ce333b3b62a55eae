"""tovel.extensions() and the option values of extensions given through extension_options.

Names and option keys are checked in test_to_html.py; the HTML of tabs and code groups is in
tests/fixtures/html/extension_*.txt.
"""
import inspect

import pytest

import tovel

KEYS = [
    "autolink", "citations", "code-callouts", "code-group", "color-swatch", "details",
    "external-links", "fenced-render", "fenced-render-abc", "fenced-render-chart",
    "fenced-render-d2", "fenced-render-graphviz", "fenced-render-plantuml",
    "fenced-render-vega-lite", "fenced-render-wavedrom", "glossary", "heading-level-shift",
    "heading-numbers", "heading-permalinks", "heading-reference", "img-fence", "index",
    "list-table", "math-block", "smart-quotes", "semantic-span", "spoiler", "tabs",
    "tab-normalize", "table-of-contents", "toc", "wikilinks",
]  # fmt: skip

TABS = "::: tabs\n::: tab [A]\na\n:::\n::: tab [B]\nb\n:::\n:::\n"


def test_extensions_lists_the_registry_in_order_in_a_new_list():
    first = tovel.extensions()
    assert first == KEYS
    first.clear()
    assert tovel.extensions() == KEYS
    assert str(inspect.signature(tovel.extensions)) == "()"
    assert tovel.extensions.__doc__.startswith("Return the list of supported extension names.\n")
    with pytest.raises(TypeError):
        tovel.extensions(1)


def test_every_listed_name_is_accepted_in_both_spellings():
    for key in tovel.extensions():
        assert isinstance(tovel.to_html("x", extensions=[key, key.replace("-", "_")]), str)


def wrong(option, extension):
    return f'option "{option}" for extension "{extension}" has the wrong type'


# (extension as listed, its options, the exception, its text or None for the host's own).
OPTION_ERRORS = [
    # Mapped wrong types, None included; values are read in each extension's read order.
    ("tabs", {"wrapper_class": 5}, TypeError, wrong("wrapper_class", "tabs")),
    ("tabs", {"mode": "x", "id_prefix": None}, TypeError, wrong("id_prefix", "tabs")),
    ("tabs", {"mode": 1}, TypeError, wrong("mode", "tabs")),
    ("code_group", {"panel_class": b"x"}, TypeError, wrong("panel_class", "code-group")),
    ("external_links", {"nofollow": 1}, TypeError, wrong("nofollow", "external-links")),
    ("external-links", {"rel": None}, TypeError, wrong("rel", "external-links")),
    ("autolink", {"allowed_schemes": "https"}, TypeError, wrong("allowed_schemes", "autolink")),
    ("autolink", {"allowed_schemes": ["https", 1]}, TypeError, wrong("allowed_schemes", "autolink")),
    ("heading-numbers", {"min_level": 256}, TypeError, wrong("min_level", "heading-numbers")),
    ("heading-numbers", {"min_level": -1}, TypeError, wrong("min_level", "heading-numbers")),
    ("heading-numbers", {"min_level": 1.0}, TypeError, wrong("min_level", "heading-numbers")),
    ("heading-numbers", {"crossref": "x", "label": 1}, TypeError, wrong("label", "heading-numbers")),
    (
        "table-of-contents",
        {"position": "x", "list_type": "x", "lowercase_ids": "yes"},
        TypeError,
        wrong("lowercase_ids", "table-of-contents"),
    ),
    ("math_block", {"language": None}, TypeError, wrong("language", "math-block")),
    ("fenced-render", {"figure_class": 1, "content_mode": 2}, TypeError, wrong("content_mode", "fenced-render")),
    ("fenced-render", {"wrap_in_figure": "no"}, TypeError, wrong("wrap_in_figure", "fenced-render")),
    ("heading-level-shift", {"shift": 300}, TypeError, wrong("shift", "heading-level-shift")),
    ("wikilinks", {"new_window": 1}, TypeError, wrong("new_window", "wikilinks")),
    ("heading-reference", {"css_class": 1}, TypeError, wrong("css_class", "heading-reference")),
    ("heading-permalinks", {"levels": [1, 256]}, TypeError, wrong("levels", "heading-permalinks")),
    ("heading-permalinks", {"copy_to_clipboard": 0}, TypeError, wrong("copy_to_clipboard", "heading-permalinks")),
    # The host's own conversion errors.
    ("img-fence", {"allow_style": 1}, TypeError, None),
    ("img_fence", {"allow_links": True, "allow_external_images": None}, TypeError, None),
    ("fenced-render", {"languages": "mermaid"}, TypeError, None),
    ("fenced-render", {"languages": ["a", 1]}, TypeError, None),
    ("fenced-render", {"tag": 1}, TypeError, None),
    # Enumerated options: a str that is none of the words, after the values read before it.
    (
        "tabs",
        {"mode": "ARIA"},
        ValueError,
        'unknown value "ARIA" for option "mode" of extension "tabs" (accepted: css, aria)',
    ),
    (
        "heading_numbers",
        {"crossref": "Title"},
        ValueError,
        'unknown value "Title" for option "crossref" of extension "heading-numbers" '
        "(accepted: number, number-title, title)",
    ),
    (
        "table-of-contents",
        {"position": "x", "list_type": "x"},
        ValueError,
        'unknown value "x" for option "list_type" of extension "table-of-contents" '
        "(accepted: ul, ol)",
    ),
    (
        "table-of-contents",
        {"position": "middle\t"},
        ValueError,
        'unknown value "middle\\t" for option "position" of extension "table-of-contents" '
        "(accepted: top, bottom)",
    ),
    (
        "fenced-render",
        {"languages": 5, "content_mode": "svg"},
        ValueError,
        'unknown value "svg" for option "content_mode" of extension "fenced-render" '
        "(accepted: text, json)",
    ),
    # Option keys are checked before any value.
    (
        "tabs",
        {"mode": 5, "Mode": "css"},
        ValueError,
        'unknown option "Mode" for extension "tabs" (accepted: mode, wrapper_class, tab_class, '
        "label_class, radio_class, id_prefix)",
    ),
    (
        "heading-permalinks",
        {"symbol": 1, "level": [1]},
        ValueError,
        'unknown option "level" for extension "heading-permalinks" (accepted: symbol, css_class, '
        "aria_label, levels, prepend, show_on_hover, copy_to_clipboard, lowercase_ids)",
    ),
]


@pytest.mark.parametrize("name, options, error, text", OPTION_ERRORS)
def test_option_value_errors(name, options, error, text):
    with pytest.raises(error) as caught:
        tovel.to_html("x", extensions=[name], extension_options={name: options})
    if text is None:
        assert "has the wrong type" not in str(caught.value)
    else:
        assert str(caught.value) == text


def test_the_first_listed_name_with_a_bad_value_raises():
    with pytest.raises(TypeError, match='"code-group"'):
        tovel.to_html(
            "x",
            extensions=["code-group", "tabs"],
            extension_options={"tabs": {"mode": "ARIA"}, "code-group": {"id_prefix": 1}},
        )


ACCEPTED = [
    ("heading-numbers", {"min_level": 0, "crossref": "title", "label": ""}),
    ("heading-permalinks", {"levels": (), "prepend": True, "symbol": "#"}),
    ("table-of-contents", {"min_level": 6, "max_level": 1, "list_type": "ol", "position": "bottom"}),
    ("fenced-render", {"languages": [], "css_class": "", "content_mode": "json", "wrap_in_figure": True}),
    ("autolink", {"allowed_schemes": ("https", "mailto")}),
    ("img-fence", {"allow_style": False, "allow_animation": True}),
    ("heading-level-shift", {"shift": 255}),
    ("external-links", {"target": "_self", "rel": "", "nofollow": True}),
    ("wikilinks", {"css_class": "w", "new_window": False}),
    ("heading-reference", {"css_class": "r"}),
    ("math-block", {"language": "tex"}),
]


@pytest.mark.parametrize("name, options", ACCEPTED)
def test_option_values_accepted(name, options):
    assert tovel.to_html("x", extensions=[name], extension_options={name: options}) == "<p>x</p>"


def test_empty_options_build_the_default_object():
    plain = tovel.to_html(TABS, extensions=["tabs"])
    assert tovel.to_html(TABS, extensions=["tabs"], extension_options={"tabs": {}}) == plain
    assert 'name="tabset-1"' in plain


def test_options_under_either_spelling_reach_the_object():
    html = tovel.to_html(
        TABS,
        extensions=["tabs"],
        extension_options={"tabs": {"mode": "aria", "id_prefix": "t", "label_class": "l"}},
    )
    assert '<div class="tabs" role="tablist" aria-label="Tabs">' in html
    assert 'id="t-1-tab-1" aria-selected="true" aria-controls="t-1-panel-1" class="l">A' in html
    # The first entry whose key normalises to the name wins.
    group = "::: code-group\n```py\nx\n```\n:::\n"
    html = tovel.to_html(
        group,
        extensions=["code_group"],
        extension_options={"code-group": {"radio_class": "r"}, "code_group": {"radio_class": "s"}},
    )
    assert 'class="r" checked>' in html


def test_groups_need_the_extension():
    # Without the extension the containers are ordinary; with it they become carriers.
    assert "<input" not in tovel.to_html(TABS + "\n", extensions=["details"])
    assert "<input" in tovel.to_html(TABS, extensions=["details", "tabs"])


def test_ids_of_tabs_stay_unique_beside_authored_ids():
    source = "{#tabset-1}\nPara.\n\n" + TABS
    html = tovel.to_html(source, extensions=["tabs"])
    assert '<p id="tabset-1">Para.</p>' in html
    assert 'name="tabset-1-2"' in html and 'id="tabset-1-2-tab-1"' in html
