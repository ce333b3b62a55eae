"""render_with_includes: Tovel source rendered after its {{ path }} includes are read from disk
below a containment root."""

import inspect
import os

import pytest

import tovel


@pytest.fixture()
def root(tmp_path):
    """A containment root with a few files, and a sibling folder whose name extends it."""
    base = tmp_path / "docs"
    (base / "a").mkdir(parents=True)
    (base / "one.tv").write_text("One *para*.\n")
    (base / "a" / "b.tv").write_text("# B\n\nFrom b, then {{ c.tv }}\n")
    (base / "a" / "c.tv").write_text("see c")
    (base / "ten.tv").write_text("0123456789")
    (base / "eleven.tv").write_text("0123456789A")
    (tmp_path / "docs2").mkdir()
    (tmp_path / "docs2" / "c.tv").write_text("outside")
    return base


def call(source, root, **kwargs):
    return tovel.render_with_includes(source, str(root), **kwargs)


def test_signature_doc_and_registration():
    signature = str(inspect.signature(tovel.render_with_includes))
    assert signature == (
        "(source, include_root, target='html', extensions=None, mode='interactive', "
        "renderers=None, symbols=None, safe=False, profile=None, *, source_path=None, "
        "allow_absolute=False, max_file_bytes=None, max_depth=None, max_bytes=None, "
        "max_resolver_calls=None, max_warnings=None, extension_options=None, "
        "lowercase_heading_ids=None, positions=None, sections=None, source_lines=None, "
        "mention_url=None, tag_url=None, profile_base_host=None)"
    )
    doc = tovel.render_with_includes.__doc__
    assert doc.startswith("Render Tovel source with `{{ path }}` includes expanded from disk.")
    # Registered right before the panic probe, the last of the module's functions.
    names = list(vars(tovel))
    assert names.index("render_with_includes") + 1 == names.index("_panic_probe")


def test_result_shape_and_targets(root):
    source = "# Top\n\n{{ one.tv }}\n\nSay {{ a/c.tv }} now.\n"
    result = call(source, root)
    assert list(result) == ["output", "warnings", "suppressed_warnings", "dependencies"]
    assert result["output"] == (
        '<section id="Top">\n  <h1>Top</h1>\n  <p>One <strong>para</strong>.</p>\n'
        "  <p>Say see c now.</p>\n</section>"
    )
    assert result["warnings"] == []
    assert result["suppressed_warnings"] == 0
    assert result["dependencies"] == [
        {"id": "one.tv", "resolved": True, "denial": None},
        {"id": "a/c.tv", "resolved": True, "denial": None},
    ]
    for target in ("markdown", "plain", "ansi"):
        output = call(source, root, target=target)["output"]
        assert "see c" in output and "para" in output, target
    assert "{{ one.tv }}" in tovel.to_html(source)  # the other functions leave directives alone


def test_refusals_become_warnings_and_dependencies(root, tmp_path):
    source = (
        "{{ missing.tv }}\n\n{{ ../docs2/c.tv }}\n\n{{ " + str(root / "one.tv") + " }}\n\n"
        "{{ ten.tv }}\n\n{{ eleven.tv }}\n\n{{ ten.tv }}\n\n{{ " + str(tmp_path / "docs2" / "c.tv")
        + " }}\n"
    )
    result = call(source, root, max_file_bytes=10)
    assert result["dependencies"] == [
        {"id": "missing.tv", "resolved": False, "denial": "not-found"},
        {"id": "../docs2/c.tv", "resolved": False, "denial": "outside-root"},
        # An absolute target below the root is reported relative to it, like every id.
        {"id": "one.tv", "resolved": False, "denial": "include-denied"},
        {"id": "ten.tv", "resolved": True, "denial": None},
        {"id": "eleven.tv", "resolved": False, "denial": "include-denied"},
        {"id": str(tmp_path / "docs2" / "c.tv"), "resolved": False, "denial": "include-denied"},
    ]
    assert [w["rule"] for w in result["warnings"]] == ["include-unresolved"] * 5
    assert result["warnings"][0] == {
        "rule": "include-unresolved",
        "message": 'Include "missing.tv" could not be resolved.',
        "file": None,
    }
    assert "<p>{{ missing.tv }}</p>" in result["output"]
    assert result["output"].count("<p>0123456789</p>") == 2

    allowed = call(source, root, allow_absolute=True)
    by_id = {d["id"]: d for d in allowed["dependencies"]}
    assert by_id["one.tv"]["resolved"]  # an absolute path below the root, reported relative
    assert by_id[str(tmp_path / "docs2" / "c.tv")]["denial"] == "outside-root"


def test_files_are_named_relative_to_the_root(root):
    result = call("{{ a/b.tv }}\n\n{{ gone.tv }}", root, source_path="host.tv")
    assert [d["id"] for d in result["dependencies"]] == ["a/b.tv", "a/c.tv", "gone.tv"]
    assert result["warnings"] == [
        {"rule": "include-unresolved", "message": 'Include "gone.tv" could not be resolved.',
         "file": "host.tv"},
    ]
    # A relative include resolves against the including file's folder.
    assert "<p>From b, then see c</p>" in result["output"]
    absolute = call("{{ nope.tv }}", root, source_path=str(root / "a" / "host.tv"))
    assert absolute["warnings"][0]["file"] == "a/host.tv"
    assert absolute["dependencies"][0]["id"] == "a/nope.tv"


def test_argument_errors_in_order(root):
    message = 'unknown tovel render target: "HTML" (supported: "html", "markdown", "plain", "ansi")'
    with pytest.raises(ValueError) as error:
        tovel.render_with_includes("x", "docs", target="HTML")
    assert str(error.value) == message
    for relative in ("docs", ""):
        with pytest.raises(ValueError) as error:
            tovel.render_with_includes("x", relative, extensions=["no-such-extension"])
        assert str(error.value) == (
            f'cannot use include root "{relative}": include containment root must be an '
            f"absolute path, got {relative}"
        )
    with pytest.raises(ValueError, match="^unknown tovel render mode"):
        tovel.render_with_includes("x", "docs", mode="fast")
    with pytest.raises(ValueError) as error:
        call("x", root / "missing")
    assert str(error.value).startswith(f'cannot use include root "{root / "missing"}": ')
    assert "No such file or directory" in str(error.value)
    with pytest.raises(ValueError, match="^unknown tovel extension"):
        call("x", root, extensions=["no-such-extension"])
    with pytest.raises(TypeError, match="argument 'target'"):
        tovel.render_with_includes("x", str(root), target=None)
    with pytest.raises(TypeError, match="argument 'allow_absolute'"):
        call("x", root, allow_absolute=None)


@pytest.mark.parametrize("name", ["max_file_bytes", "max_depth", "max_bytes",
                                  "max_resolver_calls", "max_warnings"])
def test_limits_take_any_64_bit_count(root, name):
    assert call("{{ one.tv }}", root, **{name: 2**64 - 1})["dependencies"][0]["resolved"]
    with pytest.raises(OverflowError):
        call("x", root, **{name: -1})
    with pytest.raises(OverflowError):
        call("x", root, **{name: 2**64})
    with pytest.raises(TypeError, match=f"argument '{name}'"):
        call("x", root, **{name: "1"})


def test_options_reach_the_expansion_and_the_render(root):
    (root / "wiki.tv").write_text("See [[Page]].\n")
    assert "wikilink" in call("{{ wiki.tv }}", root, extensions=["wikilinks"])["output"]
    assert "[[Page]]" in call("{{ wiki.tv }}", root)["output"]
    assert call("{{ one.tv }}", root, target="plain", mode="static")["output"] == "One para.\n"
    with pytest.raises(ValueError, match="maximum length"):
        call("{{ one.tv }}" + "x" * 20000, root, profile="minimal")
    limited = call("{{ one.tv }}\n\n{{ one.tv }}", root, max_resolver_calls=1, max_warnings=0)
    assert [w["rule"] for w in limited["warnings"]] == ["include-call-limit"]
    assert limited["suppressed_warnings"] == 0


def test_special_files_and_links_are_refused(root, tmp_path):
    os.mkfifo(root / "pipe")
    os.symlink(tmp_path / "docs2" / "c.tv", root / "out.tv")
    os.symlink("one.tv", root / "in.tv")
    # A FIFO without a writer would block the call for good if it were opened for reading.
    result = call("{{ pipe }}\n\n{{ out.tv }}\n\n{{ in.tv }}", root)
    assert [(d["id"], d["denial"]) for d in result["dependencies"]] == [
        ("pipe", "include-denied"), ("out.tv", "outside-root"), ("one.tv", None),
    ]


def test_note_definitions_from_a_footnote_body_are_renamed_on_a_clash(root):
    (root / "i.tv").write_text("I[^n].\n\n[^n]: Mine.\n")
    result = call("A[^a] B[^n].\n\n[^a]: See {{ i.tv }}\n\n[^n]: Host.\n", root, target="plain")
    assert result["output"] == "A[a] B[n].\n\n[^a]: See I[n-2].\n[^n]: Host.\n[^n-2]: Mine.\n"
    assert result["warnings"] == [
        {"rule": "include-footnote-rename", "message": 'Footnote label "n" was renamed to "n-2".',
         "file": "i.tv"},
    ]


def test_a_file_as_root(root):
    result = call("{{ x.tv }}", root / "one.tv")
    assert result["dependencies"] == [{"id": "x.tv", "resolved": False, "denial": "not-found"}]


def test_escaped_brace_is_no_directive(root):
    result = call("\\{{ one.tv }}", root)
    assert result["output"] == "<p>{{ one.tv }}</p>"
    assert result["dependencies"] == []
