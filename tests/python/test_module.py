import subprocess
import sys
import textwrap

import pytest

import tovel


def test_version():
    assert tovel.__version__ == "0.1.8"


def test_module_namespace_order():
    # The start-up order: the version, the exception type, then the functions in their fixed
    # order, the private test hooks after them.
    names = [n for n in vars(tovel) if not n.startswith("__")]
    public = [n for n in names if not n.startswith("_") or n == "_panic_probe"]
    assert public == [
        "EnginePanicError", "to_html", "to_html_with_extensions", "to_markdown",
        "to_plain_text", "to_ansi", "to_tovel", "render_ast_json", "from_html",
        "from_markdown", "extensions", "read_stamp", "needs_review", "parse", "parse_json",
        "lint", "render_with_includes", "_panic_probe",
    ]
    hooks = names[names.index("_panic_probe") + 1:]
    assert hooks and all(n.startswith("_") for n in hooks)
    every = list(vars(tovel))
    assert every.index("__version__") < every.index("EnginePanicError")


def test_engine_panic_error_type():
    error = tovel.EnginePanicError
    assert issubclass(error, Exception)
    assert error.__module__ == "tovel"
    assert error.__name__ == "EnginePanicError"
    assert error.__qualname__ == "EnginePanicError"
    assert error.__doc__ == (
        "The Tovel engine panicked. The document is not renderable, but the interpreter "
        "is unaffected; report the input as an engine defect."
    )


def test_panic_probe_raises_located_error_and_module_stays_usable():
    pattern = (
        r"^the Tovel engine panicked at binding/[a-z_]+\.cc:\d+:\d+: "
        r"deliberate panic from the Tovel extension panic probe$"
    )
    for _ in range(2):
        with pytest.raises(tovel.EnginePanicError, match=pattern) as caught:
            tovel._panic_probe()
        assert len(caught.value.args) == 1
    assert tovel.__version__ == "0.1.8"


def test_panic_probe_reports_once_on_stderr_per_defect():
    script = textwrap.dedent(
        """
        import tovel
        for _ in range(3):
            try:
                tovel._panic_probe()
            except tovel.EnginePanicError as error:
                print(error)
        """
    )
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True
    )
    assert done.stdout.count("deliberate panic") == 3
    assert done.stderr.count("deliberate panic from the Tovel extension panic probe") == 3
    assert "binding/" in done.stderr


def test_panic_probe_takes_no_arguments():
    with pytest.raises(TypeError):
        tovel._panic_probe(1)
    with pytest.raises(TypeError):
        tovel._panic_probe(x=1)


def test_signature_comes_from_the_doc_string():
    import inspect

    assert str(inspect.signature(tovel._panic_probe)) == "()"
    assert tovel._panic_probe.__doc__.startswith("Panic inside")
