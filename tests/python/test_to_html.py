"""tovel.to_html and tovel.to_html_with_extensions: arguments, their checks and texts, modes,
renderer callbacks, symbols, profiles and the engine options."""
import collections
import gc
import inspect
import types
import weakref

import pytest

import tovel
from fixture_cases import fixture_files, read_cases

TAIL = (
    "mode='interactive', renderers=None, symbols=None, safe=False, profile=None, *, "
    "extension_options=None, lowercase_heading_ids=None, positions=None, sections=None, "
    "source_lines=None, mention_url=None, tag_url=None, profile_base_host=None)"
)

KEYS = (
    "autolink, citations, code-callouts, code-group, color-swatch, details, external-links, "
    "fenced-render, fenced-render-abc, fenced-render-chart, fenced-render-d2, "
    "fenced-render-graphviz, fenced-render-plantuml, fenced-render-vega-lite, "
    "fenced-render-wavedrom, glossary, heading-level-shift, heading-numbers, "
    "heading-permalinks, heading-reference, img-fence, index, list-table, math-block, "
    "smart-quotes, semantic-span, spoiler, tabs, tab-normalize, table-of-contents, toc, wikilinks"
)
RENDERER_KEYS = (
    '"math", "mermaid", "chart", "plantuml", "graphviz", "d2", "wavedrom", "abc", "vega-lite"'
)
PROFILES = '"full", "article", "comment", "minimal"'


def test_signatures_and_doc_strings():
    assert str(inspect.signature(tovel.to_html)) == "(source, extensions=None, " + TAIL
    assert str(inspect.signature(tovel.to_html_with_extensions)) == "(source, extensions, " + TAIL
    doc = tovel.to_html.__doc__
    assert doc.startswith("Convert Tovel source to HTML.\n")
    for word in ('"static"', '"math"', "display", '"vega-lite"', "unescaped", "untrusted"):
        assert word in doc
    assert tovel.to_html_with_extensions.__doc__.startswith(
        "Convert Tovel source to HTML with an explicit (required) extension list."
    )


# Argument conversion: the interpreter's own errors first, then each argument in parameter
# order, the first failure raising "argument '<name>': ...".

ENGINE_BOOLS = ["lowercase_heading_ids", "positions", "sections", "source_lines"]
ENGINE_TEXTS = ["mention_url", "tag_url", "profile_base_host"]


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1,), {}, "argument 'source': 'int' object cannot be converted to 'str'"),
        ((None,), {}, "argument 'source': 'NoneType' object cannot be converted to 'str'"),
        (("x",), {"extensions": "tabs"}, "argument 'extensions'"),
        (("x",), {"extensions": 5}, "argument 'extensions': 'int' object cannot be converted"),
        (("x",), {"extensions": b"tabs"}, "argument 'extensions': 'int' object cannot be"),
        (("x",), {"extensions": ["tabs", 5]}, "argument 'extensions': 'int' object cannot be"),
        (("x",), {"extensions": {"tabs"}}, "argument 'extensions': 'set' object cannot be"),
        (("x",), {"mode": None}, "argument 'mode': 'NoneType' object cannot be converted to"),
        (("x",), {"renderers": []}, "argument 'renderers': 'list' object cannot be converted"),
        (("x",), {"renderers": types.MappingProxyType({})}, "argument 'renderers'"),
        (("x",), {"symbols": 1}, "argument 'symbols': 'int' object cannot be converted"),
        (("x",), {"safe": None}, "argument 'safe': 'NoneType' object cannot be converted"),
        (("x",), {"safe": 1}, "argument 'safe': 'int' object cannot be converted"),
        (("x",), {"profile": 1}, "argument 'profile': 'int' object cannot be converted"),
        (("x",), {"extension_options": []}, "argument 'extension_options': 'list' object"),
        *[(("x",), {name: 1}, f"argument '{name}': 'int' object") for name in ENGINE_BOOLS],
        *[(("x",), {name: 1}, f"argument '{name}': 'int' object") for name in ENGINE_TEXTS],
        # The first wrong argument in parameter order is the one named.
        ((1,), {"extensions": 5, "safe": None}, "argument 'source'"),
        (("x", 5), {"mode": None}, "argument 'extensions'"),
        (("x",), {"safe": None, "lowercase_heading_ids": 1}, "argument 'safe'"),
        (("x",), {"tag_url": 1, "mention_url": 2}, "argument 'mention_url'"),
        # Conversion comes before any check of a value.
        (("x",), {"mode": "nope", "safe": 0}, "argument 'safe'"),
    ],
)
def test_wrong_argument_types(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        tovel.to_html(*args, **kwargs)
    assert str(caught.value).startswith(message)


@pytest.mark.parametrize(
    "call",
    [
        lambda: tovel.to_html(),
        lambda: tovel.to_html("x", None, "interactive", None, None, False, None, None),
        lambda: tovel.to_html("x", bogus=1),
        lambda: tovel.to_html("x", source="y"),
        lambda: tovel.to_html("x", None, mode="interactive", extensions=None),
        lambda: tovel.to_html_with_extensions("x"),
        lambda: tovel.to_html_with_extensions("x", None),
        lambda: tovel.to_html_with_extensions("x", extensions=None),
    ],
)
def test_calls_that_do_not_fit_the_signature(call):
    with pytest.raises(TypeError):
        call()


def test_required_extension_list_names_the_argument():
    with pytest.raises(TypeError, match="^argument 'extensions'"):
        tovel.to_html_with_extensions("x", None)


def test_accepted_argument_types():
    class Text(str):
        pass

    expected = tovel.to_html("x")
    assert expected == "<p>x</p>"
    assert tovel.to_html(Text("x")) == expected
    assert tovel.to_html("x", ("code_group",)) == expected
    assert tovel.to_html("x", renderers=collections.OrderedDict()) == expected
    assert tovel.to_html("x", symbols=collections.OrderedDict(a="b")) == expected
    assert tovel.to_html("x", extension_options=collections.OrderedDict()) == expected
    assert tovel.to_html("x", None, "interactive", None, None, False, None) == expected
    assert tovel.to_html("x", profile_base_host="", mention_url="", tag_url="") == expected
    assert tovel.to_html_with_extensions("x", []) == expected
    assert tovel.to_html_with_extensions("x", ["tabs", "tabs"], "static") == expected


def test_unencodable_text_raises_the_interpreters_error():
    with pytest.raises(UnicodeEncodeError):
        tovel.to_html("\ud800")
    with pytest.raises(UnicodeEncodeError):
        tovel.to_html("x", extensions=["\udcff"])


# The checks of values, with their texts and their order.

VALUE_ERRORS = [
    ({"mode": "Static"}, 'unknown tovel render mode: "Static" (supported: "interactive", "static")'),
    ({"mode": ""}, 'unknown tovel render mode: "" (supported: "interactive", "static")'),
    (
        {"mode": 'st\t"a\\\x00\u200b'},
        'unknown tovel render mode: "st\\t\\"a\\\\\\0\\u{200b}" (supported: "interactive", '
        '"static")',
    ),
    ({"renderers": {"katex": print}}, f'unknown renderer key: "katex" (supported: {RENDERER_KEYS})'),
    (
        {"mode": "static", "renderers": {"math": print, "Mermaid": print}},
        f'unknown renderer key: "Mermaid" (supported: {RENDERER_KEYS})',
    ),
    # The mode wins over a renderer key, a renderer key over a symbol, a symbol over an
    # extension, an extension over the profile name, the profile name over the length.
    (
        {"mode": "x", "renderers": {"katex": 1}},
        'unknown tovel render mode: "x" (supported: "interactive", "static")',
    ),
    (
        {"renderers": {"katex": 1}, "symbols": {"a": 1}},
        f'unknown renderer key: "katex" (supported: {RENDERER_KEYS})',
    ),
    ({"extensions": ["nosuch"], "profile": "x"}, f'unknown tovel extension: "nosuch" (supported: {KEYS})'),
    ({"profile": "Full"}, f'unknown tovel profile: "Full" (supported: {PROFILES})'),
    ({"profile": "minimal "}, f'unknown tovel profile: "minimal " (supported: {PROFILES})'),
    # Extension names: "_" reads as "-", nothing else changes.
    ({"extensions": ["tabs", "Code-Group"]}, f'unknown tovel extension: "Code-Group" (supported: {KEYS})'),
    ({"extensions": [""]}, f'unknown tovel extension: "" (supported: {KEYS})'),
    # Extension options: every key first, then each listed name.
    (
        {"extension_options": {"tabs": {}}},
        'extension "tabs" has options but is not in extensions',
    ),
    (
        {"extensions": ["tabs"], "extension_options": {"tabs": {}, "no_such": 5}},
        f'unknown tovel extension: "no_such" (supported: {KEYS})',
    ),
    (
        {"extensions": ["tabs"], "extension_options": {"code_group": 5}},
        'extension "code_group" has options but is not in extensions',
    ),
    (
        {"extensions": ["details"], "extension_options": {"details": {}}},
        'extension "details" takes no options',
    ),
    (
        {"extensions": ["fenced_render_d2"], "extension_options": {"fenced-render_d2": {}}},
        'extension "fenced-render-d2" takes no options',
    ),
    (
        {"extensions": ["tabs"], "extension_options": {"tabs": {"mode": "css", "Mode": "css"}}},
        'unknown option "Mode" for extension "tabs" (accepted: mode, wrapper_class, tab_class, '
        "label_class, radio_class, id_prefix)",
    ),
    (
        {"extensions": ["code_group"], "extension_options": {"code-group": {"tab_class": "x"}}},
        'unknown option "tab_class" for extension "code-group" (accepted: wrapper_class, '
        "panel_class, label_class, radio_class, id_prefix)",
    ),
    (
        {"extensions": ["tabs", "details"], "extension_options": {"details": {}, "tabs": {"x": 1}}},
        'unknown option "x" for extension "tabs" (accepted: mode, wrapper_class, tab_class, '
        "label_class, radio_class, id_prefix)",
    ),
]


@pytest.mark.parametrize("kwargs, message", VALUE_ERRORS)
def test_value_errors(kwargs, message):
    with pytest.raises(ValueError) as caught:
        tovel.to_html("x", **kwargs)
    assert str(caught.value) == message


WRONG_TYPES_INSIDE = [
    ({"renderers": {5: print}}, "'int' object cannot be converted to 'str'"),
    ({"renderers": {5: print, "katex": print}}, "'int' object cannot be converted to 'str'"),
    ({"symbols": {"a": 1}}, "'int' object cannot be converted to 'str'"),
    ({"symbols": {b"a": "b"}}, "'bytes' object cannot be converted to 'str'"),
    ({"symbols": {"a": None}, "extensions": ["nosuch"]}, "'NoneType' object cannot be converted"),
    (
        {"extensions": ["tabs"], "extension_options": {"tabs": ["mode"]}},
        'options for extension "tabs" must be a mapping',
    ),
    (
        {"extensions": ["code_group"], "extension_options": {"code-group": None}},
        'options for extension "code_group" must be a mapping',
    ),
    (
        {"extensions": ["tabs"], "extension_options": {"tabs": types.MappingProxyType({})}},
        'options for extension "tabs" must be a mapping',
    ),
    ({"extensions": ["tabs"], "extension_options": {1: {}}}, "'int' object cannot be converted"),
    (
        {"extensions": ["tabs"], "extension_options": {"tabs": {1: "x"}}},
        "'int' object cannot be converted",
    ),
]


@pytest.mark.parametrize("kwargs, message", WRONG_TYPES_INSIDE)
def test_wrong_types_inside_dicts(kwargs, message):
    with pytest.raises(TypeError) as caught:
        tovel.to_html("x", **kwargs)
    assert str(caught.value).startswith(message)
    assert not str(caught.value).startswith("argument")


def test_both_functions_check_alike():
    with pytest.raises(ValueError, match="render mode"):
        tovel.to_html_with_extensions("x", [], "Static")
    with pytest.raises(ValueError, match="unknown renderer key"):
        tovel.to_html_with_extensions("x", [], renderers={"katex": 1})
    with pytest.raises(ValueError, match="unknown tovel extension"):
        tovel.to_html_with_extensions("x", ["nosuch"])


def test_configurable_extensions_accept_their_option_keys():
    options = {
        "tabs": {"mode": "css", "id_prefix": "t"},
        "code_group": {},
        "heading-permalinks": {"symbol": "#", "levels": [2]},
    }
    html = tovel.to_html("x", ["tabs", "code-group", "heading_permalinks"], extension_options=options)
    assert html == "<p>x</p>"


# Profiles: the names, and the length limit of the presets that have one.


@pytest.mark.parametrize(
    "profile, limit", [("minimal", 10000), ("comment", 100000)]
)
def test_profile_length_limit(profile, limit):
    assert tovel.to_html("a" * limit, profile=profile) == "<p>" + "a" * limit + "</p>"
    with pytest.raises(ValueError) as caught:
        tovel.to_html("a" * (limit + 1), profile=profile)
    assert str(caught.value) == (
        "Profile violations: 'document' is not allowed: max_length_exceeded "
        f"(Input exceeds the profile's maximum length of {limit} bytes ({limit + 1} given).)"
    )


def test_profile_length_counts_bytes():
    with pytest.raises(ValueError, match=r"of 10000 bytes \(10200 given\)"):
        tovel.to_html("\u4e2d" * 3400, profile="minimal")
    with pytest.raises(ValueError, match="max_length_exceeded"):
        tovel.to_html_with_extensions("\u4e2d" * 3400, [], profile="minimal")


@pytest.mark.parametrize("profile", ["full", "article"])
def test_profiles_without_a_length_limit(profile):
    assert tovel.to_html("a" * 200000, profile=profile) == "<p>" + "a" * 200000 + "</p>"


# Renderer callbacks: math is the callback the core writer asks for in static mode.


def test_math_callback_in_static_mode():
    calls = []

    def math(source, display):
        calls.append((source, display))
        return f"<M {display}>{source}</M>"

    html = tovel.to_html("x $`a<b` and $$`c`", mode="static", renderers={"math": math})
    assert calls == [("a<b", False), ("c", True)]
    assert html == (
        '<p>x <span class="math inline" role="math"><M False>a<b</M></span> and '
        '<span class="math display" role="math"><M True>c</M></span></p>'
    )


def test_math_callback_is_not_called_in_interactive_mode():
    def math(source, display):
        raise AssertionError("called")

    html = tovel.to_html("x $`a<b`", renderers={"math": math})
    assert html == '<p>x <span class="math inline" role="math">\\(a&lt;b\\)</span></p>'


class Failure(Exception):
    pass


def raising(source, display):
    raise Failure("no")


@pytest.mark.parametrize(
    "callback",
    [raising, lambda s, d: s.encode(), lambda s, d: 5, lambda s, d: None, 5, lambda s: s,
     lambda s, d: "\ud800"],
    ids=["raises", "bytes", "int", "None", "not callable", "wrong arity", "unencodable str"],
)
def test_failing_math_callback_inserts_the_escaped_source(callback):
    html = tovel.to_html("$`a<'b\"&`", mode="static", renderers={"math": callback})
    assert html == (
        '<p><span class="math inline" role="math">a&lt;&#39;b&quot;&amp;</span></p>'
    )


def test_str_subclass_answer_is_used_as_it_stands():
    class Html(str):
        pass

    html = tovel.to_html("$`x`", mode="static", renderers={"math": lambda s, d: Html("<i>y</i>")})
    assert html == '<p><span class="math inline" role="math"><i>y</i></span></p>'


@pytest.mark.parametrize("exception", [KeyboardInterrupt, SystemExit, GeneratorExit])
def test_callback_exceptions_that_are_not_exceptions_propagate(exception):
    def math(source, display):
        raise exception("stop")

    with pytest.raises(exception, match="stop"):
        tovel.to_html("a $`x` b $`y`", mode="static", renderers={"math": math})
    # Everything the call installed was put back: the next call works.
    assert tovel.to_html("$`x`", mode="static", renderers={"math": lambda s, d: "ok"}) == (
        '<p><span class="math inline" role="math">ok</span></p>'
    )


def test_an_interrupt_mid_render_leaves_no_state_behind():
    """A KeyboardInterrupt raised from a callback unwinds through a render that has notes to
    number, ids to keep unique and link definitions installed; the calls after it write what
    they wrote before it."""
    source = "# fn1\n\na^[x] $`m` [r][d]\n\n::: note\n$`n`\n:::\n\n[d]: /u"
    plain_source = "# fn1\n\na^[x] [r][d]\n\n[d]: /u"
    before = tovel.to_html(source), tovel.to_html(plain_source), tovel.to_html(source, sections=False)

    def math(tex, display):
        if tex == "n":
            raise KeyboardInterrupt
        return "<m>"

    with pytest.raises(KeyboardInterrupt):
        tovel.to_html(source, mode="static", renderers={"math": math})
    assert (tovel.to_html(source), tovel.to_html(plain_source),
            tovel.to_html(source, sections=False)) == before


def test_callback_may_call_back_into_the_module():
    def math(source, display):
        return tovel.to_html(source) + tovel.to_html("$`z`", mode="static", renderers={"math": lambda s, d: "Z"})

    html = tovel.to_html("$`inner`", mode="static", renderers={"math": math})
    assert html == (
        '<p><span class="math inline" role="math"><p>inner</p>'
        '<p><span class="math inline" role="math">Z</span></p></span></p>'
    )


@pytest.mark.parametrize("raised", [None, Failure, KeyboardInterrupt])
def test_callbacks_are_released_when_the_call_ends(raised):
    class Callback:
        def __call__(self, source, display=False):
            if raised is not None:
                raise raised()
            return "x"

    callback = Callback()
    watch = weakref.ref(callback)
    renderers = {"math": callback, "mermaid": callback}
    try:
        tovel.to_html("$`x`", mode="static", renderers=renderers)
    except BaseException as error:
        assert isinstance(error, KeyboardInterrupt)
        del error
    del callback, renderers
    gc.collect()
    assert watch() is None


def test_diagram_renderers_are_accepted_with_any_value():
    renderers = {key: 5 for key in ("mermaid", "chart", "plantuml", "graphviz", "d2", "wavedrom",
                                    "abc", "vega-lite", "math")}
    assert tovel.to_html("x", mode="static", renderers=renderers) == "<p>x</p>"
    assert tovel.to_html("x", renderers=renderers) == "<p>x</p>"


# Symbols, safe and the engine options.


def test_symbols():
    symbols = {"smile": "<img alt=':)'>", "x": "&"}
    assert tovel.to_html("a :smile: :x: :wink:", symbols=symbols) == (
        "<p>a <img alt=':)'> & :wink:</p>"
    )
    assert tovel.to_html("a :smile:") == "<p>a :smile:</p>"


def test_safe_writes_raw_html_as_text():
    source = "a `<b>x</b>`{=html}\n\n```=html\n<i>y</i>\n```"
    assert tovel.to_html(source) == "<p>a <b>x</b></p>\n<i>y</i>"
    assert tovel.to_html(source, safe=True) == (
        "<p>a &lt;b&gt;x&lt;/b&gt;</p>\n"
        '<pre><code class="language-html">&lt;i&gt;y&lt;/i&gt;\n</code></pre>'
    )
    assert tovel.to_html(source, safe=False) == tovel.to_html(source)


@pytest.mark.parametrize("options", [{}, {"positions": False}, {"safe": True}])
def test_cross_references_on_every_road(options):
    # The parse hands the writer a cross-reference index only when the source can hold a
    # cross reference; a lone image promoted at render time must not lose the titles, and a
    # source without one must not need them.
    source = (
        "{#pic}\n![a](i.png)\n^ Figure # A cat\n\n![b](j.png)\n\n"
        "See </#pic> and </#Intro>[^n].\n\n# Intro\n\n[^n]: In </#pic>.\n"
    )
    html = tovel.to_html(source, **options)
    assert html.count('<a href="#pic">Figure 1</a>') == 2
    assert '<a href="#Intro">Intro</a>' in html
    assert '<img src="j.png" alt="b">' in html
    assert tovel.to_html("# Intro\n\n![b](j.png)\n\nSee Intro.\n", **options) == (
        '<section id="Intro">\n  <h1>Intro</h1>\n  <img src="j.png" alt="b">\n'
        "  <p>See Intro.</p>\n</section>"
    )


def test_notes_are_numbered_alike_on_every_road():
    # The option roads leave note numbering to the writer's own walk, as the plain road does.
    source = (
        "b[^b] a[^a] b again[^b] inline^[in *it*] [x[^a]][nowhere]\n\n"
        "> quoted[^c]\n\n[^a]: A.\n\n[^b]: B[^c].\n\n[^c]: C.\n"
    )
    plain = tovel.to_html(source)
    assert 'id="fnref1-2"' in plain and 'id="fnref4-2"' in plain
    for options in ({"positions": False}, {"safe": True}, {"positions": True}):
        assert tovel.to_html(source, **options) == plain


def test_engine_options():
    source = "# Big Title\n\ntext"
    plain = '<section id="Big-Title">\n  <h1>Big Title</h1>\n  <p>text</p>\n</section>'
    assert tovel.to_html(source) == plain
    assert tovel.to_html(source, lowercase_heading_ids=None, positions=None) == plain
    assert tovel.to_html(source, positions=True) == plain
    assert tovel.to_html(source, positions=False) == plain
    assert tovel.to_html(source, lowercase_heading_ids=True) == plain.replace(
        'id="Big-Title"', 'id="big-title"'
    )
    assert tovel.to_html(source, sections=False) == '<h1 id="Big-Title">Big Title</h1>\n<p>text</p>'
    assert tovel.to_html(source, sections=False, source_lines=True) == (
        '<h1 id="Big-Title" data-source-line="1">Big Title</h1>\n<p data-source-line="3">text</p>'
    )
    assert 'href="/u/ann"' in tovel.to_html("hi @ann", mention_url="/u/{user}")
    assert 'href="/t/news"' in tovel.to_html("see #news", tag_url="/t/{name}")


# Which calls take the engine's plain entry: both entries write the same HTML, so each call is
# checked against the option entry's HTML. The witness holds a heading whose id a note's
# generated id would repeat: every entry keeps ids unique, so the note's reference leads to it.
ROAD_WITNESS = "# fn1\n\na[^1]\n\n[^1]: n"
ROAD_WITNESS_HTML_PARTS = ('<section id="fn1">', '<li id="fn1-2">', 'href="#fn1-2"')


@pytest.mark.parametrize(
    "kwargs",
    [{}, {"extensions": []}, {"renderers": {}}, {"symbols": {}},
     {"extensions": [], "renderers": {}, "symbols": {}, "mode": "interactive", "safe": False,
      "profile": None, "extension_options": None, "positions": None, "tag_url": None},
     {"extension_options": {}}, {"positions": False}, {"sections": True}, {"mode": "static"},
     {"lowercase_heading_ids": False}, {"mention_url": ""}, {"profile_base_host": ""},
     {"profile": "full"}, {"safe": True}, {"renderers": {"math": print}},
     {"symbols": {"x": "y"}}, {"extensions": ["tabs"]}],
)
def test_every_entry_keeps_note_ids_apart_from_heading_ids(kwargs):
    html = tovel.to_html(ROAD_WITNESS, **kwargs)
    assert all(part in html for part in ROAD_WITNESS_HTML_PARTS), html
    assert html == tovel.to_html_with_extensions(ROAD_WITNESS, [], sections=True)


# A lone image promoted to a block image takes the place of its paragraph, whose id gives way
# to the image's. Ids drawn after the parse see the promoted tree: once the paragraph's "fn1"
# is gone the note may take it, though the heading's id still stepped aside for it.
@pytest.mark.parametrize(
    "source,heading_id,note_id",
    [
        ("# fn1\n\n{#fn1}\n![a](i.png){#im}\n\nx[^1]\n\n[^1]: n", "fn1", "fn1-2"),
        ("# fn1\n\n{#fn1}\n  ![a](i.png){#im}\n\nx[^1]\n\n[^1]: n", "fn1-2", "fn1"),
    ],
)
@pytest.mark.parametrize("kwargs", [{}, {"positions": False}, {"extensions": ["tabs"]}])
def test_ids_drawn_after_image_promotion_see_the_promoted_tree(source, heading_id, note_id,
                                                               kwargs):
    html = tovel.to_html(source, **kwargs)
    assert f'<section id="{heading_id}">' in html, html
    assert f'<li id="{note_id}">' in html and f'href="#{note_id}"' in html, html
    assert 'id="im"' in html


def test_plain_calls_equal_option_calls_on_simple_documents():
    source = "# Head\n\n- *a*\n- [b](c)\n\n| x |\n|---|\n| 1 |"
    html = tovel.to_html(source)
    assert tovel.to_html(source, [], renderers={}, symbols={}) == html
    assert tovel.to_html(source, extension_options={}) == html
    assert tovel.to_html_with_extensions(source, []) == html
    assert tovel.to_html(source, profile="full") == html


# Whole documents.


@pytest.mark.parametrize("function,unresolved", [
    (tovel.to_html, "[x][a]"),
    (lambda source: tovel.to_html(source, profile="comment", safe=True), "[x][a]"),
    (tovel.to_markdown, "[x\\][a\\]"),
    (tovel.to_ansi, "[x][a]"),
    (tovel.to_plain_text, "[x][a]"),
])
def test_references_past_the_reference_budget_are_written_as_their_source(function, unresolved):
    # One long definition used many times: each reference would write the destination again.
    # The copies of one call may add up to the larger of 1,000,000 bytes and 8 times the
    # source (here 100 references); the later ones keep their source text.
    destination = "/" + "u" * 9999
    source = f"[a]: {destination}\n\n" + " ".join(["[x][a]"] * 120) + "\n"
    written = function(source)
    if function is not tovel.to_plain_text:  # which writes no destinations
        assert written.count(destination) == 100
    assert written.count(unresolved) == 20
    assert len(written) < 1_000_000 + 20 * len(source)


def test_a_short_document():
    assert tovel.to_html("# Hi\n\n/hello/ *world*") == (
        '<section id="Hi">\n  <h1>Hi</h1>\n  <p><em>hello</em> <strong>world</strong></p>\n'
        "</section>"
    )


def test_whole_document_with_every_option_that_shapes_it():
    """The field notebook of the HTML fixtures (most of the language on one page), rendered in
    static mode with a math callback, a symbol, link templates and lower-case ids, differs from
    its plain rendering at exactly those places."""
    case = next(case for path in fixture_files() if path.parent.name == "html"
                for case in read_cases(path) if case.name.startswith("a field notebook"))
    calls = []

    def math(tex, display):
        calls.append((tex, display))
        return f"<m>{tex}</m>"

    html = tovel.to_html(case.source, mode="static", renderers={"math": math},
                         symbols={"ok": "&#10003;"}, lowercase_heading_ids=True,
                         mention_url="/u/{user}", tag_url="/t/{name}")
    expected = case.expected
    for plain, shaped in [
        ('id="Counts"', 'id="counts"'),
        ('id="Counts-2"', 'id="counts-2"'),
        ('<span class="mention"><strong>@ann</strong></span>', '<a class="mention" href="/u/ann">@ann</a>'),
        ('<span class="tag"><strong>#spring</strong></span>', '<a class="tag" href="/t/spring">#spring</a>'),
        (":ok:", "&#10003;"),
        ("\\(x^2\\)", "<m>x^2</m>"),
        ("\\[y\\]", "<m>y</m>"),
    ]:
        assert expected.count(plain) == 1, plain
        expected = expected.replace(plain, shaped)
    assert html == expected
    assert calls == [("x^2", False), ("y", True)]


# An id written only on an inline node still takes its name from a heading, wherever the
# inline sits: in a paragraph, a list item's body, a footnote, a table cell, or on a link
# through its reference definition.
@pytest.mark.parametrize(
    "source",
    [
        "# Intro\n\nsee *x*{#Intro}\n",
        "- a\n\n  b *x*{#Intro}\n\n# Intro\n",
        "# Intro\n\nx[^n]\n\n[^n]: see *y*{#Intro}\n",
        "> - [z](/u){#Intro}\n\n# Intro\n",
        "# Intro\n\nsee [x][r]\n\n[r]: /u {#Intro}\n",
        "# Intro\n\n| a |\n|---|\n| *b*{#Intro} |\n",
    ],
)
def test_inline_id_reserved_before_heading_ids(source):
    html = tovel.to_html(source)
    assert '<section id="Intro-2">' in html
    assert 'id="Intro"' in html
