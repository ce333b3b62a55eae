#!/usr/bin/env bash
# Installs the Markdown engines that bench/peers.py compares the engine with, into the
# Python environment that will run the benchmark (PYTHON, default python3). They are
# benchmark-only: nothing in the module or its tests imports them. Only what is missing is
# installed, without prompts.
set -euo pipefail

PYTHON="${PYTHON:-python3}"

# import name -> package name on the index
declare -A peers=(
  [cmarkgfm]=cmarkgfm
  [pyromark]=pyromark
  [markdown_it]=markdown-it-py
  [mistune]=mistune
  [selectolax]=selectolax
)

missing=()
for module in "${!peers[@]}"; do
  if ! "$PYTHON" -c "import ${module}" 2>/dev/null; then
    missing+=("${peers[$module]}")
  fi
done

if ((${#missing[@]})); then
  echo "installing ${missing[*]}"
  "$PYTHON" -m pip install --quiet --disable-pip-version-check "${missing[@]}"
else
  echo "peer engines already installed"
fi

# The HTML parsers of bench/html5_peers.py are selectolax (above) and html5-parser, which
# needs an lxml built with the libxml2 its own wheel carries (2.9.14, as in lxml 4.9.1).
if ! "$PYTHON" -c "import html5_parser" 2>/dev/null; then
  "$PYTHON" -m pip install --quiet --disable-pip-version-check html5-parser "lxml==4.9.1"
fi
