"""to_plain_text (and, where the two functions share their arguments, to_ansi): roads, argument
errors, profiles and the output budget. What each construct writes is in the fixture files
under tests/fixtures/plain/."""
import pytest

import tovel

TEXT_FUNCTIONS = [tovel.to_plain_text, tovel.to_ansi]

# Two notes defined in the opposite order of their labels: with positions the closing list
# follows the source, without them it falls back to label order.
NOTES = "a[^z] b[^a]\n\n[^z]: Zed.\n\n[^a]: Ay.\n"


def test_signature_and_doc():
    assert tovel.to_plain_text.__text_signature__ == (
        "(source, extensions=None, profile=None, *, extension_options=None, "
        "lowercase_heading_ids=None, positions=None, sections=None, source_lines=None, "
        "mention_url=None, tag_url=None, profile_base_host=None)"
    )
    assert tovel.to_plain_text.__doc__ == "Convert Tovel source to plain text."
    assert tovel.to_ansi.__doc__ == "Convert Tovel source to ANSI-colored terminal text."


@pytest.mark.parametrize("function", TEXT_FUNCTIONS)
@pytest.mark.parametrize(
    "kwargs, positions",
    [
        ({}, True),
        ({"extensions": []}, True),
        ({"positions": None}, True),
        # Anything given beyond the defaults takes the option road, which parses with the
        # positions option (off unless asked for).
        ({"positions": False}, False),
        ({"extension_options": {}}, False),
        ({"positions": True, "extension_options": {}}, True),
    ],
)
def test_roads_follow_the_positions_they_parse_with(function, kwargs, positions):
    got = function(NOTES, **kwargs)
    assert (got.index("Zed.") < got.index("Ay.")) == positions


@pytest.mark.parametrize("function", TEXT_FUNCTIONS)
@pytest.mark.parametrize(
    "args, kwargs, error, text",
    [
        ((), {}, TypeError, "missing required argument 'source'"),
        ((1,), {}, TypeError, "source"),
        (("x", "abc"), {}, TypeError, "argument 'extensions'"),
        (("x",), {"mode": "static"}, TypeError, "unexpected keyword argument 'mode'"),
        (("x",), {"safe": True}, TypeError, "unexpected keyword argument 'safe'"),
        (("x",), {"renderers": {}}, TypeError, "unexpected keyword argument 'renderers'"),
        (("x",), {"symbols": {}}, TypeError, "unexpected keyword argument 'symbols'"),
        (("x", None, None, None), {}, TypeError, "positional"),
        (("x",), {"positions": 1}, TypeError, "positions"),
        (("x", ["nope"]), {}, ValueError, 'unknown tovel extension: "nope"'),
        (
            ("x", None, "nope"),
            {},
            ValueError,
            'unknown tovel profile: "nope" (supported: "full", "article", "comment", "minimal")',
        ),
    ],
)
def test_argument_errors(function, args, kwargs, error, text):
    with pytest.raises(error) as caught:
        function(*args, **kwargs)
    assert text in str(caught.value)


@pytest.mark.parametrize("function", TEXT_FUNCTIONS)
def test_profile_length_gate(function):
    # The minimal profile takes at most 10000 bytes, counted in bytes.
    assert function("x" * 10000, profile="minimal") == "x" * 10000 + "\n"
    with pytest.raises(ValueError) as caught:
        function("é" * 5001, profile="minimal")
    assert str(caught.value).startswith("Profile violations: ")
    assert "(10002 given)" in str(caught.value)


def test_profile_filters_before_the_writer():
    # The minimal profile allows no headings: the writer sees what the filter made of one.
    assert tovel.to_plain_text("# Title\n\ntext") == "Title\n\ntext\n"
    assert tovel.to_plain_text("# Title\n\ntext", profile="minimal") == "# Title\n\ntext\n"


@pytest.mark.parametrize("function", TEXT_FUNCTIONS)
def test_expansions_are_bounded_by_the_budget(function):
    # One long expansion used many times: a small document asks for far more output than the
    # budget (the larger of 1,000,000 bytes and 8 times its size) allows.
    expansion = "e" * 10000
    source = f"*[AB]: {expansion}\n\n" + "AB " * 500
    text = function(source)
    printed = text.count(expansion)
    assert printed == 100  # 100 x 10000 bytes exhaust the 1,000,000 of a small document
    assert text.count("AB") == 500
    assert len(text) < 1_000_000 + 50 * len(source)


@pytest.mark.parametrize("function", TEXT_FUNCTIONS)
def test_cross_reference_titles_are_bounded_by_the_budget(function):
    # A short id for a long heading, referred to many times.
    title = "t" * 10000
    source = f"{{#a}}\n# {title}\n\n" + "</#a> " * 2000
    text = function(source)
    # The heading itself, then 100 titles exhaust the budget; later references show the id.
    assert text.count(title) == 1 + 100
    assert len(text) < 1_000_000 + 50 * len(source)
