import pytest

import tovel


def test_result_shape_and_key_order():
    result = tovel.from_html("<p>a</p><center>b</center>")
    assert list(result) == ["value", "report"]
    report = result["report"]
    assert list(report) == ["schema_version", "source_format", "mode", "adapter", "diagnostics"]
    assert report["schema_version"] == 2
    assert report["source_format"] == "html"
    assert (report["mode"], report["adapter"]) == ("safe", "generic")
    (record,) = report["diagnostics"]
    assert list(record) == ["code", "message", "severity", "fidelity", "confidence", "path"]
    assert record == {
        "code": "element-unwrapped",
        "message": "Unwrapped unsupported <center> element",
        "severity": "info",
        "fidelity": "degraded",
        "confidence": "exact",
        "path": "/center[2]",
    }
    assert result["value"] == "a\n\nb\n"


@pytest.mark.parametrize("mode", ["safe", "semantic", "roundtrip"])
def test_modes_by_name(mode):
    assert tovel.from_html("<p>x</p>", mode)["report"]["mode"] == mode
    assert tovel.from_html(source="<p>x</p>", mode=mode)["value"] == "x\n"


def test_argument_errors():
    with pytest.raises(ValueError, match="^mode must be safe, semantic, or roundtrip$"):
        tovel.from_html("<p>x</p>", "Safe")
    with pytest.raises(TypeError, match="mode"):
        tovel.from_html("<p>x</p>", None)
    with pytest.raises(TypeError, match="source"):
        tovel.from_html(None)
    with pytest.raises(TypeError):
        tovel.from_html()


def test_import_errors_name_the_variant():
    with pytest.raises(ValueError, match="^HTML import failed: DepthLimit$"):
        tovel.from_html("<div>" * 1000 + "x")
    # 128 levels import, 129 do not.
    assert tovel.from_html("<div>" * 128)["value"].strip() == ""
    with pytest.raises(ValueError, match="^HTML import failed: DepthLimit$"):
        tovel.from_html("<div>" * 129)


def test_truncated_report_has_no_path_on_its_last_record():
    records = tovel.from_html("<center>x</center>" * 1500)["report"]["diagnostics"]
    assert len(records) == 1000
    assert all("path" in record for record in records[:-1])
    assert records[-1] == {
        "code": "diagnostics-truncated",
        "message": "HTML import diagnostics limit reached",
        "severity": "error",
        "fidelity": "dropped",
        "confidence": "fallback",
    }


def test_roundtrip_keeps_what_it_cannot_map_as_raw_html():
    source = '<form action="/x"><p>a</p><template><p>t</p></template></form>'
    result = tovel.from_html(source, "roundtrip")
    assert source in result["value"]
    assert [r["code"] for r in result["report"]["diagnostics"]] == ["raw-preserved"]
    # The raw block reads back as the same HTML.
    assert tovel.to_html(result["value"]).strip() == source
