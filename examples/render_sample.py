"""Runs the installed engine on the sample document."""

import pathlib

import tovel

sample = (pathlib.Path(__file__).parent / "sample.tov").read_text(encoding="utf-8")
print(f"tovel {tovel.__version__}")
if hasattr(tovel, "to_html"):
    print(tovel.to_html(sample))
else:
    print("to_html: not yet available")
