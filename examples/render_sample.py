"""Runs the installed engine on the sample document and prints its HTML."""

import pathlib

import tovel

sample = (pathlib.Path(__file__).parent / "sample.tov").read_text(encoding="utf-8")
print(f"tovel {tovel.__version__}")
print(tovel.to_html(sample))
