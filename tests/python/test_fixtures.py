"""Runs every writer fixture case: tests/fixtures/<writer>/<area>.txt, format in the README there.

Each case goes through the module function its folder names (fixture_cases.WRITERS) with the
case's options as keyword arguments, and the result must equal the expected output byte for
byte. A writer the module does not offer yet skips its cases with the reason.
"""
import difflib
import json

import pytest

import tovel
from fixture_cases import FIXTURES, WRITERS, FixtureError, fixture_files, read_cases


def _collect():
    params = []
    for path in fixture_files():
        area = f"{path.parent.name}/{path.name}"
        try:
            cases = read_cases(path)
        except FixtureError as error:
            # A malformed file shows up as one failing test instead of stopping the collection.
            params.append(pytest.param(error, id=f"{area}::<format>"))
            continue
        params.extend(pytest.param(case, id=case.id) for case in cases)
    return params


CASES = _collect()


def _shown(text):
    """Lines of `text` with their ends made visible, so trailing spaces and newlines show."""
    lines = text.split("\n")
    shown = [line + "⏎" for line in lines[:-1]]
    shown.append(lines[-1] + "␃")  # the end of the text
    return shown


def _difference(case, got):
    report = [
        f"{case.path.relative_to(FIXTURES.parent.parent)}:{case.line}: case {case.name!r}",
        f"  {WRITERS[case.writer]}(source, **{case.options!r})",
        "  (⏎ ends a line, ␃ ends the text)",
    ]
    report += difflib.unified_diff(
        _shown(case.expected), _shown(got), "expected", "got", lineterm="", n=3
    )
    # One-line JSON differs in one long line: the indented forms show where.
    try:
        expected_data, got_data = json.loads(case.expected), json.loads(got)
    except ValueError:
        return "\n".join(report)
    if expected_data != got_data:
        report.append("  as indented JSON:")
        report += difflib.unified_diff(
            json.dumps(expected_data, indent=1, ensure_ascii=False).split("\n"),
            json.dumps(got_data, indent=1, ensure_ascii=False).split("\n"),
            "expected",
            "got",
            lineterm="",
        )
    else:
        report.append("  (the same JSON data, written differently)")
    return "\n".join(report)


def test_there_are_fixtures():
    assert CASES, f"no fixture cases under {FIXTURES}"


@pytest.mark.parametrize("case", CASES)
def test_fixture(case):
    if isinstance(case, FixtureError):
        pytest.fail(str(case), pytrace=False)
    function_name = WRITERS.get(case.writer)
    if function_name is None:
        pytest.fail(
            f"{case.path}: no writer for folder {case.writer!r}; known: {', '.join(WRITERS)}",
            pytrace=False,
        )
    function = getattr(tovel, function_name, None)
    if function is None:
        pytest.skip(f"tovel has no {function_name} yet")
    got = function(case.source, **case.options)
    if got != case.expected:
        pytest.fail(_difference(case, got), pytrace=False)


# The reader itself: what a section holds, and the faults it names.


@pytest.mark.parametrize(
    "text, expected",
    [
        ("~~~~ case: a\nx\n~~~~ expect\ny\n~~~~ end\n", [("a", {}, "x", "y")]),
        # One empty line before a marker is the section's final line feed.
        ("~~~~ case: a\nx\n\n~~~~ expect\ny\n\n\n~~~~ end", [("a", {}, "x\n", "y\n\n")]),
        ("~~~~ case: a\n~~~~ expect\n\n~~~~ end\n", [("a", {}, "", "")]),
        # Comments around cases; options; tilde fences, spaces, tabs and CR are content.
        (
            "intro\n~~~~ case: a b\n~~~~ options: {\"positions\": false}\n~~~~\ncode\n~~~~ x\n"
            "~~~~ expect\n z\t\r\n~~~~ end\n\nabout b\n~~~~ case: b\nq\n~~~~ expect\nr\n~~~~ end\n",
            [("a b", {"positions": False}, "~~~~\ncode\n~~~~ x", " z\t\r"), ("b", {}, "q", "r")],
        ),
    ],
)
def test_reader_sections(tmp_path, text, expected):
    path = tmp_path / "area.txt"
    path.write_bytes(text.encode())
    got = [(c.name, c.options, c.source, c.expected) for c in read_cases(path)]
    assert got == expected


@pytest.mark.parametrize(
    "text, message",
    [
        ("~~~~ case: a\n~~~~ expect\n~~~~ end\n~~~~ case: a\n~~~~ expect\n~~~~ end\n", "used twice"),
        ("~~~~ case: a\nx\n~~~~ expect\ny\n", "not closed"),
        ("~~~~ case: a\nx\n~~~~ case: b\n", "no '~~~~ end'"),
        ("~~~~ case: a\n~~~~ options: [1]\n~~~~ expect\n~~~~ end\n", "JSON object"),
        ("~~~~ case: a\n~~~~ options: {x}\n~~~~ expect\n~~~~ end\n", "not JSON"),
        ("~~~~ case: a\nx\n~~~~ options: {}\n~~~~ expect\n~~~~ end\n", "right after"),
        ("~~~~ expect\n", "outside a case"),
        ("~~~~ case: a\nx\n~~~~ end\n", "before the case's"),
    ],
)
def test_reader_faults(tmp_path, text, message):
    path = tmp_path / "area.txt"
    path.write_bytes(text.encode())
    with pytest.raises(FixtureError, match=message) as caught:
        read_cases(path)
    assert str(caught.value).startswith(f"{path}:")


def test_reader_refuses_other_encodings(tmp_path):
    path = tmp_path / "area.txt"
    path.write_bytes(b"~~~~ case: a\n\xff\n~~~~ expect\n~~~~ end\n")
    with pytest.raises(FixtureError, match="not UTF-8"):
        read_cases(path)
