import inspect

import pytest

import tovel


@pytest.mark.parametrize(
    "source, version, generator",
    [
        ("Text\n%% tovel-version: 0.1.8; generated-by: some tool", "0.1.8", "some tool"),
        ("%%tovel-version:1", "1", None),
        ("  %%\ttovel-version: 1  ", "1", None),
        ("%% tovel-version: 1;", "1", None),
        ("%% tovel-version: 1; by: x", "1", None),
        ("%% tovel-version: 1; generated-by:", "1", None),
        ("%% tovel-version: 1;generated-by: a; b", "1", "a; b"),
        ("%% tovel-version: 1 2", "1 2", None),
        ("x\n%% tovel-version: 3\n\n\n", "3", None),
        # CR LF endings read as LF endings do, final line breaks included.
        ("Text\r\n%% tovel-version: 1\r\n", "1", None),
        ("Text\r\n%% tovel-version: 1\r\n\r\n", "1", None),
        ("Text\r\n%%%\r\ntovel-version: 2\r\n%%%\r\n", "2", None),
        # The block form: fences of three or more, blanks and unknown lines allowed.
        ("%%%\ntovel-version: 2\ngenerated-by: x\n%%%", "2", "x"),
        ("%%%%%\n  tovel-version: 2 \nnote: y\n\tgenerated-by: x\n%%%%%", "2", "x"),
        ("%%%\ntovel-version: 1\ntovel-version: 2\n%%%", "1", None),
        ("Intro\ntovel-version: 3\n%%%", "3", None),
        ("tovel-version:\n%%%", "", None),
        ("tovel-version: 1\ngenerated-by:\n%%%", "1", ""),
        ("%%%\ntovel-version: 1; generated-by: x\n%%%", "1; generated-by: x", None),
    ],
)
def test_read_stamp_reads_both_forms(source, version, generator):
    assert tovel.read_stamp(source) == {"version": version, "generated_by": generator}


@pytest.mark.parametrize(
    "source",
    [
        "",
        "\n\n",
        "plain text",
        "%% tovel-version:",
        "%% tovel-version: ; generated-by: x",
        "%% Tovel-version: 1",
        "%% tovel-version : 1",
        "%%% tovel-version: 1",
        "%%\u00a0tovel-version: 1",
        "%% tovel-version: 1\n  \t",
        "%% tovel-version: 1\r\n\r",
        "%% tovel-version: 1\nmore text",
        "generated-by: x\n%%%",
        "%%%",
        "%% %",
        "tovel-version: 1\n%%%\nx\n%%%",
    ],
)
def test_read_stamp_finds_none(source):
    assert tovel.read_stamp(source) is None


@pytest.mark.parametrize(
    "stamp, current, expected",
    [
        (None, None, True),
        (None, "0.0.1", True),
        ("0.1", None, False),
        ("0.1", "0.1.0", False),
        ("0.1", "0.2", True),
        ("0.1", "0.10", True),
        ("0.2", None, False),
        ("0.0.9", None, True),
        ("0.10", "0.9", False),
        ("1.0", "0.9", False),
        ("1.0", "1.0.1", True),
        ("0.1-beta", "0.1", True),
        ("1.0-beta", "1.0", False),
        ("0.1-beta", "0.0.1", True),
        ("0.1", "0.2 ", False),
        ("x2", None, True),
        ("+1", "1", False),
        ("1.", "1.0", False),
        ("18446744073709551615", "18446744073709551614", False),
        ("18446744073709551616", "1", True),
    ],
)
def test_needs_review_compares_component_by_component(stamp, current, expected):
    source = "Body\n" if stamp is None else f"Body\n%% tovel-version: {stamp}\n"
    assert tovel.needs_review(source, current) is expected
    if current is None:
        assert tovel.needs_review(source) is expected
        assert tovel.needs_review(source=source, current_version=None) is expected


def test_needs_review_of_an_empty_block_version_is_true():
    assert tovel.needs_review("tovel-version:\n%%%") is True


def test_signatures_and_argument_errors():
    assert str(inspect.signature(tovel.read_stamp)) == "(source)"
    assert str(inspect.signature(tovel.needs_review)) == "(source, current_version=None)"
    assert tovel.read_stamp.__doc__.startswith("Read the provenance marker")
    assert "unstamped document answers True" in tovel.needs_review.__doc__
    for call in (
        lambda: tovel.read_stamp(),
        lambda: tovel.read_stamp(1),
        lambda: tovel.read_stamp(None),
        lambda: tovel.read_stamp("x", "y"),
        lambda: tovel.needs_review(),
        lambda: tovel.needs_review(b"x"),
        lambda: tovel.needs_review("x", 1),
        lambda: tovel.needs_review("x", version="1"),
    ):
        with pytest.raises(TypeError):
            call()
