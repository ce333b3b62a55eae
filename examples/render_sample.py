"""Runs the installed engine on the sample document and prints its tree as AST JSON."""

import json
import pathlib

import tovel

sample = (pathlib.Path(__file__).parent / "sample.tov").read_text(encoding="utf-8")
print(f"tovel {tovel.__version__}")
print(json.dumps(tovel.parse(sample, positions=False), ensure_ascii=False, indent=2))
if hasattr(tovel, "to_html"):
    print(tovel.to_html(sample))
