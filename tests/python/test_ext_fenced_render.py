"""Diagram fences through the static renderer callbacks.

The HTML of ordinary cases lives in tests/fixtures/html/ext_fenced_render.txt.
"""
import pytest

import tovel

MERMAID = "```mermaid\nx<y\n```\n"


class Failure(Exception):
    pass


def raising(*args):
    raise Failure("no")


def test_diagram_callback_output_is_inserted_as_it_stands():
    calls = []

    def mermaid(source):
        calls.append(source)
        return f"<svg>{source}</svg>"

    html = tovel.to_html(
        MERMAID, extensions=["fenced-render"], mode="static", renderers={"mermaid": mermaid}
    )
    assert calls == ["x<y"]
    assert html == '<div class="mermaid" role="img" aria-label="mermaid"><svg>x<y</svg></div>'


def test_diagram_callback_is_not_called_in_interactive_mode():
    html = tovel.to_html(MERMAID, extensions=["fenced-render"], renderers={"mermaid": raising})
    assert html == '<pre class="mermaid" role="img" aria-label="mermaid">x&lt;y</pre>'


@pytest.mark.parametrize(
    "callback",
    [raising, lambda s: 5, lambda s: None, lambda s: s.encode(), 5, lambda: "x"],
    ids=["raises", "int", "None", "bytes", "not callable", "wrong arity"],
)
def test_failing_diagram_callback_inserts_the_escaped_source(callback):
    html = tovel.to_html(
        "```mermaid\na<'b\"&\n```\n",
        extensions=["fenced-render"],
        mode="static",
        renderers={"mermaid": callback},
    )
    assert html == (
        '<div class="mermaid" role="img" aria-label="mermaid">a&lt;&#39;b&quot;&amp;</div>'
    )


@pytest.mark.parametrize("exception", [KeyboardInterrupt, SystemExit])
def test_diagram_callback_interrupts_propagate(exception):
    def mermaid(source):
        raise exception("stop")

    with pytest.raises(exception, match="stop"):
        tovel.to_html(
            MERMAID, extensions=["fenced-render"], mode="static", renderers={"mermaid": mermaid}
        )


def test_the_callback_is_chosen_by_the_class():
    # A class given in the options is the diagram key: the "mermaid" callback no longer
    # applies and the fence falls back to code.
    options = {"fenced-render": {"css_class": "flow"}}
    renderers = {"mermaid": lambda s: "<svg/>"}
    html = tovel.to_html(
        MERMAID,
        extensions=["fenced-render"],
        extension_options=options,
        mode="static",
        renderers=renderers,
    )
    assert html == '<pre class="flow"><code class="language-mermaid">x&lt;y\n</code></pre>'
    html = tovel.to_html(
        "```chart\n{}\n```\n",
        extensions=["fenced-render-chart"],
        mode="static",
        renderers={"chart": lambda s: "<canvas></canvas>"},
    )
    assert html == '<div class="chart" role="img" aria-label="chart"><canvas></canvas></div>'


def test_a_static_diagram_is_wrapped_in_a_figure_when_asked():
    html = tovel.to_html(
        MERMAID,
        extensions=["fenced-render"],
        extension_options={"fenced-render": {"wrap_in_figure": True}},
        mode="static",
        renderers={"mermaid": lambda s: "<svg/>"},
    )
    assert html == (
        '<figure class="mermaid-figure">\n'
        '<div class="mermaid" role="img" aria-label="mermaid"><svg/></div>\n'
        "</figure>"
    )


def test_a_diagram_figure_target_is_rendered_through_the_callback():
    html = tovel.to_html(
        MERMAID + "^ Caption\n",
        extensions=["fenced-render"],
        mode="static",
        renderers={"mermaid": lambda s: "<svg/>"},
    )
    assert html == (
        "<figure>\n"
        '  <div class="mermaid" role="img" aria-label="mermaid"><svg/></div>\n'
        "  <figcaption>Caption</figcaption>\n"
        "</figure>"
    )


@pytest.mark.parametrize(
    "profile, expected",
    [
        (None, '<pre class="mermaid" role="img" aria-label="mermaid">x&lt;y</pre>'),
        ("comment", '<pre class="mermaid" role="img" aria-label="mermaid">x&lt;y</pre>'),
        # A profile that refuses code blocks refuses the diagram standing for one.
        ("minimal", "<p>[code_block]</p>"),
    ],
)
def test_diagram_markup_is_the_engines_and_passes_safe_mode(profile, expected):
    # Engine output: escaping it again under safe=True would show markup instead of the
    # diagram.
    html = tovel.to_html(MERMAID, extensions=["fenced-render"], safe=True, profile=profile)
    assert html == expected


def test_author_raw_html_beside_a_diagram_stays_escaped_in_safe_mode():
    html = tovel.to_html(
        "```=html\n<b>raw</b>\n```\n\n" + MERMAID, extensions=["fenced-render"], safe=True
    )
    assert "<b>raw</b>" not in html
    assert '<pre class="mermaid" role="img" aria-label="mermaid">x&lt;y</pre>' in html
