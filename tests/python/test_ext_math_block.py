"""Math blocks through the static math callback.

The HTML of ordinary cases lives in tests/fixtures/html/ext_math_block.txt.
"""
import pytest

import tovel


class Failure(Exception):
    pass


def raising(*args):
    raise Failure("no")


def test_math_block_callback():
    calls = []

    def math(source, display):
        calls.append((source, display))
        return f"<M>{source}</M>"

    html = tovel.to_html(
        "```math\na<b\n```\n", extensions=["math-block"], mode="static", renderers={"math": math}
    )
    assert calls == [("a<b", True)]
    assert html == '<div class="math display"><M>a<b</M></div>'


@pytest.mark.parametrize("callback", [raising, lambda s, d: 5], ids=["raises", "int"])
def test_failing_math_block_callback_gives_the_escaped_source_without_delimiters(callback):
    html = tovel.to_html(
        "```math\na<b\n```\n",
        extensions=["math-block"],
        mode="static",
        renderers={"math": callback},
    )
    assert html == '<div class="math display">a&lt;b</div>'



@pytest.mark.parametrize(
    "profile, expected",
    [
        (None, '<div class="math display">\\[a&lt;b\\]</div>'),
        ("article", '<div class="math display">\\[a&lt;b\\]</div>'),
        # A profile that refuses math refuses the block.
        ("comment", "<p>[math]</p>"),
    ],
)
def test_math_block_markup_is_the_engines_and_passes_safe_mode(profile, expected):
    html = tovel.to_html(
        "```math\na<b\n```\n", extensions=["math-block"], safe=True, profile=profile
    )
    assert html == expected
